/*
 * Shows messages, prompts and confirmations as sheets on the host panel, or in auxiliary windows
 * when sheets are turned off or no panel exists. Each dialog method builds its view and offers it
 * to presentSheet(); on refusal it deletes that view and opens a window that builds its own.
 * Sheets are tracked by kind, so a second one of a kind replaces the first. Sheets and the file
 * chooser open without blocking, and answers arrive through callbacks.
 */
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/DialogPanelViews.h"
#include "KivoUIKit/FileManager.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "Platform/UserDefaults.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QVBoxLayout>
#include <cmath>

namespace KivoPtpCamera {

namespace {
const QString category = QStringLiteral("present");
void logInfo(const QString& message) { KivoLog::Log::shared().info(category, message); }

// Null while there is no floating panel; callers must check.
QWidget* hostPanel()
{
    FloatingHostPanel* host = FloatingHostPanel::current();
    return host ? host->panel() : nullptr;
}

// The file-chooser filter for a list of MIME types ("application/json" → "*.json").
QStringList nameFilters(const QStringList& mimeTypes)
{
    QStringList filters;
    QMimeDatabase database;
    for (const QString& name : mimeTypes) {
        const QMimeType type = database.mimeTypeForName(name);
        // Names unknown to the MIME database are skipped, so the result can be shorter than the
        // input or empty.
        if (type.isValid()) filters << type.filterString();
    }
    return filters;
}
} // namespace

PanelHostPresenter::PanelHostPresenter(Platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults)
{
    // A replaceable hook: share() calls whatever is stored here and skips the call if it is empty.
    showFiles = [](const QList<QUrl>& files) { KivoUIKit::FileManager::showItems(files); };
}

PanelHostPresenter& PanelHostPresenter::shared()
{
    // Allocated once and never deleted, so it stays valid while other static objects are torn
    // down.
    static auto* presenter = new PanelHostPresenter(Platform::UserDefaults::standard());
    return *presenter;
}

bool PanelHostPresenter::prefersSheets() const
{
    // Sheets are the default. The text "false", in lower case, also turns them off; other values,
    // such as the number 0, leave them on.
    const QVariant value = m_defaults.object(keyDialogsAsSheets);
    // Only a stored Boolean false asks for windows.
    return !(value.isValid() && value.typeId() == QMetaType::Bool && !value.toBool()) &&
           !(value.isValid() && value.typeId() == QMetaType::QString &&
             value.toString() == QStringLiteral("false"));
}

// Ownership of the content depends on the result: true means the sheet has taken it, false means
// it is untouched and still the caller's to delete.
bool PanelHostPresenter::presentSheet(const QString& key, int width, QWidget* content)
{
    QWidget* host = hostPanel();
    if (!prefersSheets() || !host) return false;
    endSheet(key);  // a new dialog of the same kind replaces the shown one
    auto* sheet = new QDialog(host, Qt::Sheet | Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(sheet);
    layout->addWidget(content);
    // Wrapped text needs its height worked out for the given width; other content uses its size
    // hint. Anything lower than 60 pixels is raised to 60.
    const int fitted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    const int height = std::max(60, int(std::ceil(double(fitted))));
    sheet->setFixedSize(width, height);
    // Placed at the top of the panel, centred, like a sheet.
    sheet->move(host->mapToGlobal(QPoint((host->width() - width) / 2, 0)));
    m_openSheets.insert(key, sheet);
    QPointer<PanelHostPresenter> self(this);
    connect(sheet, &QObject::destroyed, this, [self, key, sheet] {
        // A replaced sheet is destroyed only after its successor is entered under the same key;
        // the comparison keeps it from removing that newer entry.
        if (self && self->m_openSheets.value(key) == sheet) self->m_openSheets.remove(key);
    });
    sheet->open();
    logInfo(QStringLiteral("sheet ") + key + QLatin1Char(' ') + QString::number(width) + QStringLiteral("×") +
            QString::number(height));
    return true;
}

void PanelHostPresenter::endSheet(const QString& key)
{
    // The entry is taken out before closing, so the map no longer names a sheet that is going
    // away. An unknown key yields null and nothing happens.
    QPointer<QDialog> sheet = m_openSheets.take(key);
    if (sheet) sheet->close();
}

void PanelHostPresenter::message(QString title, QString message)
{
    logInfo(QStringLiteral("message: ") + title);
    QPointer<PanelHostPresenter> self(this);
    auto* view = new MessagePanelView(title, message, [self] {
        if (self) self->endSheet(QStringLiteral("message"));
    });
    if (presentSheet(QStringLiteral("message"), 380, view)) return;
    // presentSheet() refused, so the view has no parent and must be deleted here.
    delete view;
    AuxiliaryPanel::open(QStringLiteral("message"), title, QSize(380, 160), std::nullopt, false, [title, message] {
        return new MessagePanelView(title, message, [] { AuxiliaryPanel::close(QStringLiteral("message")); });
    });
}

void PanelHostPresenter::prompt(QString title, QString message, QString initialText, QString actionTitle,
                                std::function<void(std::optional<QString>)> completion)
{
    logInfo(QStringLiteral("prompt: ") + title);
    const QString key = QStringLiteral("prompt");
    QPointer<PanelHostPresenter> self(this);
    auto* sheetView = new TextPromptPanelView(title, message, initialText, actionTitle,
                                              [self, key, completion](std::optional<QString> text) {
                                                  // The sheet is closed before the completion runs. In
                                                  // the other order, a prompt opened by the completion
                                                  // would share this key and be closed at once.
                                                  if (self) self->endSheet(key);
                                                  if (completion) completion(std::move(text));
                                              });
    if (presentSheet(key, 420, sheetView)) return;
    delete sheetView;
    AuxiliaryPanel::open(key, title, QSize(420, 190), std::nullopt, false, [=] {
        // The window carries the title itself, so the view is built without one.
        return new TextPromptPanelView(std::nullopt, message, initialText, actionTitle,
                                       [key, completion](std::optional<QString> text) {
                                           AuxiliaryPanel::close(key);
                                           if (completion) completion(std::move(text));
                                       });
    });
}

void PanelHostPresenter::confirm(QString title, QString message, QString actionTitle, bool destructive,
                                 std::function<void(bool)> completion)
{
    logInfo(QStringLiteral("confirm: ") + title);
    const QString key = QStringLiteral("confirm");
    QPointer<PanelHostPresenter> self(this);
    // As in prompt(), the sheet goes first, so the completion may ask another question.
    auto* sheetView = new ConfirmPanelView(title, message, actionTitle, destructive, [self, key, completion](bool yes) {
        if (self) self->endSheet(key);
        if (completion) completion(yes);
    });
    if (presentSheet(key, 400, sheetView)) return;
    delete sheetView;
    AuxiliaryPanel::open(key, title, QSize(400, 170), std::nullopt, false, [=] {
        return new ConfirmPanelView(std::nullopt, message, actionTitle, destructive, [key, completion](bool yes) {
            AuxiliaryPanel::close(key);
            if (completion) completion(yes);
        });
    });
}

void PanelHostPresenter::share(QList<QUrl> urls)
{
    if (urls.isEmpty()) return;
    // Even though the files are shown outside the panel, nothing is shared without one; the
    // attempt is only logged.
    if (!hostPanel()) {
        KivoLog::Log::shared().error(category, QStringLiteral("share: no host panel content view"));
        return;
    }
    if (showFiles) showFiles(urls);
    logInfo(QStringLiteral("share: ") + QString::number(urls.size()) + QStringLiteral(" item(s)"));
}

void PanelHostPresenter::importFiles(QStringList mimeTypes, std::function<void(std::optional<QUrl>)> completion)
{
    auto* chooser = new QFileDialog(nullptr);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setWindowFlag(Qt::WindowStaysOnTopHint);
    chooser->setNameFilters(nameFilters(mimeTypes));
    chooser->setObjectName(QStringLiteral("importFiles"));
    AuxiliaryPanel::keepAboveHost(chooser);
    // Runs on both accept and cancel, so the completion is called either way, with no URL after a
    // cancel. The chooser deletes itself once closed.
    connect(chooser, &QFileDialog::finished, chooser, [chooser, completion](int result) {
        std::optional<QUrl> chosen;
        if (result == QDialog::Accepted && !chooser->selectedUrls().isEmpty()) chosen = chooser->selectedUrls().first();
        logInfo(QStringLiteral("pickFile → ") + (chosen ? QFileInfo(chosen->toLocalFile()).fileName()
                                                        : QStringLiteral("cancelled")));
        if (completion) completion(chosen);
    });
    chooser->open();  // not modal: the GUI keeps running
}

void PanelHostPresenter::screen(QString title, std::unique_ptr<QWidget> content)
{
    logInfo(QStringLiteral("screen: ") + title);
    // Handed over only when a new window is made; otherwise it is dropped with the holder.
    auto holder = std::make_shared<std::unique_ptr<QWidget>>(std::move(content));
    // The title is part of the key, so screens with different titles have separate windows.
    AuxiliaryPanel::open(QStringLiteral("screen.") + title, title, QSize(560, 720), QSize(480, 600), true,
                         [holder] { return holder->release(); });
}

} // namespace KivoPtpCamera
