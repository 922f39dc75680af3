/*
 * Builds the preferences tab and keeps it in step with two sources: the stored save-folder text
 * and the router's active camera. The picker and the default button only write the folder to the
 * defaults; the observer set up in the constructor then applies it to the session and updates the
 * controls. A camera change goes through observeManager, which moves the views and signal
 * connections to the new manager, and then through refresh, which recomputes the figures.
 * Double-clicks arrive in eventFilter and end in the replaceable functions of desktop().
 */
#include "KivoPtpCamera/Panel/AppPrefsTab.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/LastShotView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/DiagnosticLogsSection.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/FolderPickerWithReveal.h"
#include "Platform/Folders.h"
#include "Platform/UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoPtpCamera {

namespace {
void logPrefs(const QString& message) { KivoLog::Log::shared().info(QStringLiteral("prefs"), message); }

// Never returns an invalid date: a missing file or unreadable time becomes a moment some 146
// million years before 1970, which sorts below real file dates in a plain comparison.
QDateTime modificationDate(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    const QDateTime date = info.exists() ? info.lastModified() : QDateTime();
    return date.isValid() ? date : QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
}

// Judges by the text after the last dot alone: "IMG_1.CR3" gives "cr3" and counts, a name without
// a dot does not.
bool isPhotoFile(const QString& path)
{
    return AppPrefsTab::photoFileExtensions().contains(QFileInfo(path).suffix().toLower());
}

// A figure line: the value large and semibold with even digits, the caption small and grey.
QWidget* statLine(QLabel*& value, const QString& caption, QWidget* parent)
{
    // The caller gets the whole line back and, through `value`, the label whose text it will
    // change; the line owns both labels.
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    value = new QLabel(line);
    QFont big = value->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setWeight(QFont::DemiBold);
    big.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    value->setFont(big);
    // A make may give a summary in place of a number ("Card in slot 1 · 12 saved this session"):
    // it wraps within the panel rather than pushing the row past its edge.
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    value->setTextFormat(Qt::PlainText);
    auto* text = new QLabel(caption, line);
    QFont small = text->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    text->setFont(small);
    text->setForegroundRole(QPalette::PlaceholderText);
    row->addStretch(1);
    row->addWidget(value, 1, Qt::AlignBottom);
    row->addWidget(text, 0, Qt::AlignBottom);
    return line;
}
} // namespace

AppPrefsTab::Desktop& AppPrefsTab::desktop()
{
    // The reference is modifiable and callers fetch it at the moment of use, so a function
    // replaced here takes effect even for tabs already built.
    static Desktop desktop{[](const QList<QUrl>& files) { KivoUIKit::FileManager::showItems(files); },
                           [](const QUrl& url) { QDesktopServices::openUrl(url); }};
    return desktop;
}

const QSet<QString>& AppPrefsTab::photoFileExtensions()
{
    // Entries must be lower case and without the dot, since isPhotoFile lowers the suffix before
    // the lookup.
    static const QSet<QString> extensions{"jpg", "jpeg", "heif", "heic", "hif", "png", "tif", "tiff", "cr2",
                                          "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng"};
    return extensions;
}

// Cleaned so that isUsingDefaultFolder can compare paths as text: "/photos/" and "/photos" both
// become "/photos".
QString AppPrefsTab::defaultFolderPath() { return QDir::cleanPath(Platform::Folders::defaultSaveFolder()); }

QString AppPrefsTab::effectiveFolderPath() const
{
    const QString saved = m_defaults.string(keySavedImagesFolder);
    return saved.isEmpty() ? defaultFolderPath() : saved;
}

bool AppPrefsTab::isUsingDefaultFolder() const
{
    // Asks the session, not the stored text, so a changed preference has to be applied to the
    // session before this is called.
    return QDir::cleanPath(m_session.savedImagesFolder()) == defaultFolderPath();
}

AppPrefsTab::AppPrefsTab(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_session(session), m_defaults(defaults)
{
    // The sections outgrow the panel's height: they scroll rather than squeeze.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* sections = new QWidget(scroll);
    scroll->setWidget(sections);
    auto* column = new QVBoxLayout(sections);

    auto* saved = new QGroupBox(QStringLiteral("Saved Images"), this);
    auto* savedForm = new QFormLayout(saved);
    // Picking a folder only changes the stored text; the observer further down does the rest.
    m_picker = new KivoUIKit::FolderPickerWithReveal(
        QStringLiteral("Folder"),
        {[this] { return effectiveFolderPath(); }, [this](const QString& path) { m_defaults.set(keySavedImagesFolder, path); }},
        [](const QString& folder) { desktop().showItems({QUrl::fromLocalFile(folder)}); }, saved);
    savedForm->addRow(m_picker);
    m_useDefault = new QPushButton(QStringLiteral("Use Default"), saved);
    m_useDefault->setToolTip(QStringLiteral("Reset to ") + defaultFolderPath());
    connect(m_useDefault, &QPushButton::clicked, this, &AppPrefsTab::useDefaultFolder);
    auto* useDefaultRow = new QHBoxLayout;
    useDefaultRow->addWidget(m_useDefault);
    useDefaultRow->addStretch(1);
    savedForm->addRow(QStringLiteral("Factory default"), useDefaultRow);
    column->addWidget(saved);

    auto* camera = new QGroupBox(QStringLiteral("Camera"), this);
    auto* row = new QHBoxLayout(camera);
    row->setContentsMargins(row->contentsMargins().left(), 4, row->contentsMargins().right(), 4);
    row->setSpacing(12);
    m_lastShot = new KivoPTPUIKit::LastShotView(nullptr, 96, camera);
    m_lastShot->setToolTip(QStringLiteral("Double-click to show in the file manager and open"));
    m_lastShot->installEventFilter(this);
    m_shutter = new KivoPTPUIKit::ShutterButton(nullptr, camera);
    row->addWidget(m_lastShot, 0, Qt::AlignVCenter);
    row->addWidget(m_shutter, 0, Qt::AlignVCenter);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(6);
    QWidget* acquiredLine = statLine(m_acquired, QStringLiteral("images acquired"), camera);
    acquiredLine->setToolTip(QStringLiteral("Double-click to reveal in the file manager"));
    // A double-click that the labels inside ignore travels up to this line, where the filter
    // catches it. No pointer to the line is kept, so eventFilter knows it by the object name set
    // next.
    acquiredLine->installEventFilter(this);
    acquiredLine->setObjectName(QStringLiteral("acquiredLine"));
    figures->addWidget(acquiredLine);
    figures->addWidget(statLine(m_onCard, QStringLiteral("on card"), camera));
    m_cardTest = new QPushButton(QStringLiteral("Card info…"), camera);
    m_cardTest->setToolTip(QStringLiteral("Test: switch the camera to transfer mode and show what its card reports"));
    // The manager is looked up at each click, not captured, because the active camera may have
    // changed since the tab was built.
    connect(m_cardTest, &QPushButton::clicked, this, [this] {
        auto* manager = m_session.router().manager();
        const auto* pieces = manager ? KivoPTPKit::VendorPieceProvider::shared().pieces(*manager) : nullptr;
        if (pieces && pieces->openCardInformation) pieces->openCardInformation();
    });
    figures->addWidget(m_cardTest, 0, Qt::AlignRight);
    row->addLayout(figures, 1);
    column->addWidget(camera);
    m_logs = new DiagnosticLogsSection(m_defaults, PanelHostPresenter::shared(), this);
    column->addWidget(m_logs);
    column->addStretch(1);

    // Each change of the stored text hands the folder to the engines (not the first showing).
    m_defaults.observe(keySavedImagesFolder, this, [this] {
        // The session comes first: isUsingDefaultFolder reads its folder, so the button would
        // otherwise reflect the state before the change.
        m_session.applySaveFolderPreference();
        m_picker->refresh();
        m_useDefault->setEnabled(!isUsingDefaultFolder());
    });
    connect(&m_session.router(), &KivoPTPKit::CameraVendorRouter::managerChanged, this, [this] {
        observeManager();
        refresh();
    });
    observeManager();
    m_useDefault->setEnabled(!isUsingDefaultFolder());
    refresh();
}

void AppPrefsTab::observeManager()
{
    // Without this, a camera that is no longer active could still trigger refresh, and one that
    // becomes active again would be connected twice.
    for (const auto& connection : m_managerConnections) disconnect(connection);
    m_managerConnections.clear();
    // The card watch of the previous camera ends with its context object.
    delete m_cardWatch;
    auto* manager = m_session.router().manager();
    // Done before the early return, so that the views are handed null, too, instead of keeping the
    // previous camera.
    m_lastShot->setManager(manager);
    m_shutter->setManager(manager);
    if (!manager) return;
    using M = KivoPTPKit::PTPCameraManaging;
    for (auto signal : {&M::connectionStateChanged, &M::savedPhotoCountChanged, &M::itemsChanged})
        m_managerConnections << connect(manager, signal, this, &AppPrefsTab::refresh);
    // The card figure is the make's: its pieces say when it changes.
    if (const auto* pieces = KivoPTPKit::VendorPieceProvider::shared().pieces(*manager); pieces && pieces->observeCard) {
        m_cardWatch = new QObject(this);
        pieces->observeCard(m_cardWatch, [this] { refresh(); });
    }
}

void AppPrefsTab::refresh()
{
    // Recomputes everything from the active manager whichever signal called, so extra calls do no
    // harm. Without a manager the figures read 0 and a dash, and the card button hides.
    auto* manager = m_session.router().manager();
    m_acquired->setText(QLocale().toString(manager ? manager->savedPhotoCount() : 0));
    m_onCard->setText(onCardText(manager));
    const auto* pieces = manager ? KivoPTPKit::VendorPieceProvider::shared().pieces(*manager) : nullptr;
    // `pieces` is null whenever `manager` is, so testing it first also guards the call on
    // `manager`.
    m_cardTest->setVisible(pieces && pieces->openCardInformation && manager->connectionState().isConnected());
}

QString AppPrefsTab::onCardText(const KivoPTPKit::PTPCameraManaging* manager)
{
    if (!manager || !manager->connectionState().isConnected()) return QStringLiteral("—");
    const QString text = KivoPTPUIKit::PTPCameraSettingsScreen::Rules::imagesOnCard(
        KivoPTPKit::VendorPieceProvider::shared().vendor(*manager), KivoPTPUIKit::PTPCameraSettingsScreen::cardFacts(*manager));
    // The make's answer may be a count or a sentence. Text that parses whole as an integer gets
    // the locale's grouping, so "1234" shows as "1,234" in a US locale; "12 saved" does not parse
    // and is shown as it came.
    bool isNumber = false;
    const qint64 number = text.toLongLong(&isNumber);
    return isNumber ? QLocale().toString(number) : text;
}

// Stores the default path like any picked folder instead of clearing the key, so the same observer
// applies it.
void AppPrefsTab::useDefaultFolder() { m_defaults.set(keySavedImagesFolder, defaultFolderPath()); }

void AppPrefsTab::revealSaveFolder() { desktop().showItems({QUrl::fromLocalFile(effectiveFolderPath())}); }

std::optional<QUrl> AppPrefsTab::newestByModificationDate(const QList<QUrl>& urls)
{
    if (urls.isEmpty()) return std::nullopt;
    QUrl best = urls.first();
    QDateTime bestDate = modificationDate(best);
    for (qsizetype i = 1; i < urls.size(); ++i) {
        const QDateTime date = modificationDate(urls[i]);
        // The strict comparison settles ties: for dates 10:00, 12:00 and 12:00 the second file
        // wins and the third does not displace it.
        if (bestDate < date) {
            best = urls[i];
            bestDate = date;
        }
    }
    return best;
}

std::optional<QUrl> AppPrefsTab::newestPhotoURL(const QList<QUrl>& savedPhotoURLs, const QString& folder)
{
    QList<QUrl> existing;
    // Saved photos count whatever their extension; only the folder listing below filters by it.
    for (const QUrl& url : savedPhotoURLs)
        if (QFileInfo::exists(url.toLocalFile())) existing << url;
    // One surviving saved photo is enough to skip the listing, even if the folder holds a newer
    // file.
    if (!existing.isEmpty()) return newestByModificationDate(existing);
    QList<QUrl> photos;
    // No subdirectory flag is given, so only the folder's own level is listed.
    QDirIterator files(folder, QDir::Files | QDir::NoDotAndDotDot);  // hidden files skipped
    while (files.hasNext()) {
        const QString path = files.next();
        if (isPhotoFile(path)) photos << QUrl::fromLocalFile(path);
    }
    return newestByModificationDate(photos);
}

QCoro::Task<> AppPrefsTab::openNewestPhoto()
{
    // The tab can be destroyed while the listing runs, so nothing of it may be touched after the
    // wait until this pointer has been checked.
    QPointer<AppPrefsTab> self(this);
    auto* manager = m_session.router().manager();
    // The list and the folder are read here, before the wait, so that the worker needs neither the
    // manager nor the tab.
    const QList<QUrl> saved = manager ? manager->savedPhotoURLs() : QList<QUrl>{};
    const QString folder = effectiveFolderPath();
    const std::optional<QUrl> newest = co_await QtConcurrent::run(&AppPrefsTab::newestPhotoURL, saved, folder);
    if (!self) co_return;
    if (!newest) {
        logPrefs(QStringLiteral("thumbnail double-click: no photo found to open"));
        co_return;
    }
    logPrefs(QStringLiteral("thumbnail double-click: reveal + open ") + newest->toLocalFile());
    desktop().showItems({*newest});
    // Only photo files go to their default application, whatever a camera named its file.
    if (isPhotoFile(newest->toLocalFile())) desktop().open(*newest);
}

bool AppPrefsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == m_lastShot) {
            // The returned task is dropped: the coroutine has already started and finishes on its
            // own. Returning true keeps the double-click from reaching the view itself.
            openNewestPhoto();
            return true;
        }
        if (watched->objectName() == QLatin1String("acquiredLine")) {
            revealSaveFolder();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace KivoPtpCamera
