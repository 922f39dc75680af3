/*
 * Shows the saved camera presets and carries out what the user does with them: save, apply,
 * overwrite, share and delete. The model holds the rules and the passing state, namely the last
 * apply result and the preset just overwritten, and works on the library and the camera. The
 * widget turns clicks into calls, and signals from library, model and camera lead back to one
 * queued rebuild that makes the rows anew. Questions go to the host presenter if there is one,
 * otherwise to dialogs opened here. Their answers come later, so the callbacks hold guarded
 * pointers and copies of the preset.
 */
#include "KivoPTPUIKit/PresetsSection.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/FileManager.h"
#include "KivoUIKit/MediumDateFormatter.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::CameraPreset;
using KivoPTPKit::PresetApplyReport;

// --- Model ---

PresetsSectionModel::PresetsSectionModel(KivoPTPKit::CameraPresetLibrary& library,
                                         KivoPTPKit::PTPCameraManaging* camera, Platform::Clock& clock,
                                         QObject* parent)
    : QObject(parent), m_library(library), m_camera(camera), m_clock(clock)
{
}

// clearMarkLater waits on a copy of this token. Cancelling here makes it return without touching
// the model that is going away.
PresetsSectionModel::~PresetsSectionModel() { m_token.cancel(); }

QString PresetsSectionModel::shareAllTitle(int presetCount)
{
    return QStringLiteral("Share %1 %2 as JSON")
        .arg(presetCount)
        .arg(presetCount == 1 ? QStringLiteral("Preset") : QStringLiteral("Presets"));
}

// The pattern is fixed and only the names of month and day half follow the locale: 14:07 is
// written as 2:07 with the PM marker. An unknown camera name gives way to "Camera", so the
// proposal never starts with the dash.
QString PresetsSectionModel::defaultPresetName(const QString& cameraName, const QDateTime& now, const QLocale& locale)
{
    const QString name = cameraName.isEmpty() ? QStringLiteral("Camera") : cameraName;
    return name + QStringLiteral(" — ") + locale.toString(now.toLocalTime(), QStringLiteral("MMM d, h:mm AP"));
}

// Strips spaces and tabs at the ends only; inner ones stay, and so do line breaks, unlike with
// QString::trimmed. A name made of blanks alone ends with begin equal to end and comes back empty,
// which callers take as "no name".
QString PresetsSectionModel::trimmedName(const QString& name)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = name.size();
    while (begin < end && blank(name[begin])) ++begin;
    while (end > begin && blank(name[end - 1])) --end;
    return name.mid(begin, end - begin);
}

std::optional<QString> PresetsSectionModel::mismatchedCameraName(bool connected, const QString& cameraName,
                                                                 const QString& presetModel)
{
    // An unknown name on either side counts as no mismatch, so a preset without a recorded model
    // is applied without a question and can be overwritten from any connected camera.
    if (!connected || cameraName.isEmpty() || presetModel.isEmpty()) return std::nullopt;
    // Names that differ only in letter case are the same model.
    if (cameraName.compare(presetModel, Qt::CaseInsensitive) == 0) return std::nullopt;
    return cameraName;
}

QString PresetsSectionModel::applyStatusText(const QString& presetName, const QString& cameraName,
                                             const PresetApplyReport& report)
{
    // Both values are filled in by one call, so a preset name that itself contains "%2" is left as
    // it is. Chained calls would replace it with the camera name.
    QString text = QStringLiteral("Applied \"%1\" to %2.").arg(presetName, cameraName);
    if (!report.isComplete()) text += QStringLiteral(" Not available on this camera: %1.").arg(report.skippedSummary());
    return text;
}

QString PresetsSectionModel::crossModelMessage(const CameraPreset& preset, const QString& cameraName)
{
    return QStringLiteral("\"%1\" was saved from the %2. The connected camera is the %3. Apply its settings anyway?")
        .arg(preset.name, preset.sourceCameraModel, cameraName);
}

QString PresetsSectionModel::deleteMessage(const CameraPreset& preset)
{
    return QStringLiteral("Permanently delete \"%1\"? This cannot be undone.").arg(preset.name);
}

QString PresetsSectionModel::overwriteTitle(const CameraPreset& preset, const std::optional<QString>& mismatch)
{
    // The longer title tells the user why the entry is greyed out: makeRow disables overwriting
    // whenever there is a mismatch.
    if (!mismatch) return QStringLiteral("Overwrite with Current");
    return QStringLiteral("Overwrite with Current — preset is for %1, connected: %2").arg(preset.sourceCameraModel, *mismatch);
}

bool PresetsSectionModel::isConnected() const { return m_camera && m_camera->connectionState().isConnected(); }

QString PresetsSectionModel::cameraName() const { return m_camera ? m_camera->cameraName() : QString(); }

std::optional<QString> PresetsSectionModel::mismatchedCameraName(const CameraPreset& preset) const
{
    return mismatchedCameraName(isConnected(), cameraName(), preset.sourceCameraModel);
}

QString PresetsSectionModel::defaultPresetName() const { return defaultPresetName(cameraName(), m_clock.now()); }

bool PresetsSectionModel::savePreset(const QString& name)
{
    const QString trimmed = trimmedName(name);
    // The host's prompt passes its text straight to this method, so blank names are turned away
    // here as well as in the in-screen dialog. The false result means that nothing was saved.
    if (trimmed.isEmpty() || !m_camera) return false;
    m_library.save(m_library.capture(*m_camera, trimmed));
    return true;
}

// The preset is taken by value because the coroutine goes on after its caller has returned; a
// reference could then point to a row's copy that a rebuild has deleted.
QCoro::Task<> PresetsSectionModel::runApply(CameraPreset preset)
{
    const QPointer<PresetsSectionModel> self(this);
    const QPointer<KivoPTPKit::PTPCameraManaging> camera = m_camera;
    const PresetApplyReport report = co_await m_library.apply(preset, camera);
    // The model may have been destroyed during the wait, so no member may be read before this
    // check.
    if (!self) co_return;
    m_applyStatus = ApplyStatus{applyStatusText(preset.name, cameraName(), report), report.isComplete()};
    emit changed();
}

// Sets the mark and announces it, then starts the timed removal. The last call returns at its
// first wait, so the user interface is not held up.
void PresetsSectionModel::overwritePreset(const CameraPreset& preset)
{
    if (m_camera) m_library.overwrite(preset, *m_camera);
    m_justOverwrote = preset.id;
    emit changed();
    clearMarkLater(preset.id);
}

QCoro::Task<> PresetsSectionModel::clearMarkLater(QUuid id)
{
    // Both are local copies taken before the wait, because afterwards the members may no longer
    // exist. The test after the wait looks at them first and reads m_justOverwrote last for the
    // same reason.
    const QPointer<PresetsSectionModel> self(this);
    const Platform::CancelToken token = m_token;
    co_await Platform::sleepFor(m_clock, updatedMarkDuration, token);
    // Cancelled only when this model goes. Each overwrite has its own timer: a later overwrite of
    // another preset keeps its mark.
    if (token.isCancelled() || !self || m_justOverwrote != id) co_return;
    m_justOverwrote.reset();
    emit changed();
}

// --- Widget ---

namespace {

// The in-screen "Save Preset" dialog, used when no host presenter is installed.
void openSavePrompt(QWidget* parent, const QString& proposed, std::function<void(QString)> save)
{
    // The dialog lives on the heap and deletes itself on closing, since open() returns at once and
    // the user answers later. That is also why the handlers capture what they need by value.
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("savePresetPrompt"));
    dialog->setWindowTitle(QStringLiteral("Save Preset"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(QStringLiteral("Snapshot the camera's current settings as a reusable preset. "
                                                "Edit later by saving again with the same name."),
                                 dialog));
    auto* field = new QLineEdit(proposed, dialog);
    field->setPlaceholderText(QStringLiteral("Preset name"));
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    auto update = [field, saveButton] { saveButton->setEnabled(!PresetsSectionModel::trimmedName(field->text()).isEmpty()); };
    QObject::connect(field, &QLineEdit::textChanged, dialog, update);
    // textChanged does not fire for the text given at construction, so the button's first state is
    // set by hand.
    update();
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, save] {
        // The text is read and handed on before accept() closes the dialog and with that starts
        // its deletion.
        save(field->text());
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->open();
}

// The in-screen confirmation, used when no host presenter is installed.
void openConfirm(QWidget* parent, const QString& title, const QString& message, const QString& action,
                 bool destructive, std::function<void()> onYes)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, message, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);  // the message names a preset the user or a file chose
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes = box->addButton(action, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // Only the action button runs the callback. Cancel, or closing the box, ends it silently, so
    // callers hear about a yes and never about a no.
    QObject::connect(box, &QMessageBox::buttonClicked, parent, [yes, onYes](QAbstractButton* button) {
        if (button == yes) onYes();
    });
    box->open();
}

} // namespace

PresetsSection::PresetsSection(KivoPTPKit::CameraPresetLibrary& library, KivoPTPKit::PTPCameraManaging* camera,
                               Platform::Clock& clock, const PTPViewStyle& style, QWidget* parent)
    : QGroupBox(QStringLiteral("Presets"), parent), m_success(style.resolvedStatusSuccess()),
      // A row's time: abbreviated month, day, hour and minute as the locale arranges them, on
      // its own clock (24-hour where it uses one); no year, no seconds.
      m_rowTimes(std::make_unique<KivoUIKit::MediumDateFormatter>(
          locale(), QTimeZone::systemTimeZone(), QStringLiteral("MMMdjmm"),
          QStringLiteral("MMM d, ") + locale().timeFormat(QLocale::ShortFormat)))
{
    // The model is a child of this widget and goes with it; the callbacks given to a presenter
    // therefore hold it through a QPointer.
    m_model = new PresetsSectionModel(library, camera, clock, this);
    applyRowBackground(this, style);
    auto* column = new QVBoxLayout(this);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    m_empty = captionLabel(QStringLiteral("No saved presets yet."), this);
    column->addWidget(m_empty);
    m_status = captionLabel({}, this);
    column->addWidget(m_status);
    m_save = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("square.and.arrow.down")),
                             QStringLiteral("Save Current Settings as Preset…"), this);
    connect(m_save, &QPushButton::clicked, this, &PresetsSection::promptSavePreset);
    column->addWidget(m_save, 0, Qt::AlignLeft);
    m_shareAll = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("square.and.arrow.up")), QString(), this);
    // The file list is read at the moment of the click, not when the section was built.
    connect(m_shareAll, &QPushButton::clicked, this, [this] {
        QList<QUrl> urls;
        for (const QString& path : m_model->library().allShareFiles()) urls << QUrl::fromLocalFile(path);
        share(urls);
    });
    column->addWidget(m_shareAll, 0, Qt::AlignLeft);

    auto schedule = [this] {
        // Several signals in one turn, such as a new connection state together with a new camera
        // name, end in one rebuild. The delay is needed as well: overwriting emits changed while
        // an action of a row's own menu is still running, and rebuild deletes that menu. With this
        // widget as context, the timer does nothing once the section is gone.
        if (m_rebuildPending) return;
        m_rebuildPending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the rebuild, so that a signal raised during it queues another one and
            // is not lost.
            m_rebuildPending = false;
            rebuild();
        });
    };
    connect(&library, &KivoPTPKit::CameraPresetLibrary::presetsChanged, this, schedule);
    connect(m_model, &PresetsSectionModel::changed, this, schedule);
    // Without a camera the section still lists, shares and deletes presets; isConnected then stays
    // false, which disables saving, applying and overwriting.
    if (camera) {
        connect(camera, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this, schedule);
        connect(camera, &KivoPTPKit::PTPCameraManaging::cameraNameChanged, this, schedule);
    }
    rebuild();
}

PresetsSection::~PresetsSection() = default;

QStringList PresetsSection::rowNames() const
{
    QStringList names;
    for (const CameraPreset& preset : m_model->library().presets()) names << preset.name;
    return names;
}

QMenu* PresetsSection::rowMenu(int row) const { return row >= 0 && row < m_rowMenus.size() ? m_rowMenus[row] : nullptr; }

bool PresetsSection::rowShowsUpdated(int row) const
{
    // isHidden reports the label's own setting. isVisible would also be false whenever the section
    // itself is not on screen.
    return row >= 0 && row < m_updatedMarks.size() && !m_updatedMarks[row]->isHidden();
}

// Besides returning the widget, this appends one entry each to m_rowMenus and m_updatedMarks. Row
// numbers in rowMenu and rowShowsUpdated match the presets only if it is called once per preset,
// in list order, after rebuild has emptied both lists.
QWidget* PresetsSection::makeRow(const CameraPreset& preset)
{
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(preset.name, row);
    name->setTextFormat(Qt::PlainText);  // preset names come from the user or an imported file
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    auto* summary = captionLabel(preset.summary(), row);
    // Caps the summary at two lines and a little slack: a line spacing of 14 gives 30 pixels.
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(summary);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    const QColor tertiary = tertiaryTextColor(palette());
    QStringList parts;
    // Model and bullet are added together, so a preset without a model shows the time alone and no
    // stray bullet.
    if (!preset.sourceCameraModel.isEmpty()) parts << preset.sourceCameraModel << QStringLiteral("•");
    parts << m_rowTimes->text(preset.modifiedAt);
    auto* metaText = new QLabel(parts.join(QLatin1Char(' ')), row);
    metaText->setTextFormat(Qt::PlainText);
    metaText->setFont(sizedFont(font(), 10));
    // HexArgb keeps the colour's transparency, which the plain form of name() would drop.
    metaText->setStyleSheet(QStringLiteral("color: %1;").arg(tertiary.name(QColor::HexArgb)));
    meta->addWidget(metaText);
    auto* updated = new QLabel(QStringLiteral("✓ Updated"), row);
    QFont updatedFont = sizedFont(font(), 10);
    updatedFont.setBold(true);
    updated->setFont(updatedFont);
    updated->setStyleSheet(QStringLiteral("color: %1;").arg(m_success.name()));
    // Set anew with each rebuild: the mark appears after an overwrite and goes when clearMarkLater
    // resets the id and emits changed.
    updated->setVisible(m_model->justOverwrote() == preset.id);
    m_updatedMarks << updated;
    meta->addWidget(updated);
    meta->addStretch(1);
    texts->addLayout(meta);
    line->addLayout(texts, 1);

    auto* menuButton = new QToolButton(row);
    menuButton->setIcon(KivoUIKit::SymbolIcons::icon(QStringLiteral("ellipsis.circle")));
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the button is made the parent; the menu then goes with
    // its row.
    auto* menu = new QMenu(menuButton);
    const bool connected = m_model->isConnected();
    QAction* apply = menu->addAction(KivoUIKit::SymbolIcons::icon(QStringLiteral("arrow.down.circle")), QStringLiteral("Apply"));
    apply->setEnabled(connected);
    // The handlers capture a copy of the preset, because the reference passed to makeRow need not
    // outlive this call.
    connect(apply, &QAction::triggered, this, [this, preset] { applyPreset(preset); });
    const std::optional<QString> mismatch = m_model->mismatchedCameraName(preset);
    QAction* overwrite = menu->addAction(KivoUIKit::SymbolIcons::icon(QStringLiteral("arrow.triangle.2.circlepath")),
                                         PresetsSectionModel::overwriteTitle(preset, mismatch));
    // A mismatch rules out overwriting, which would put one model's settings under another model's
    // name. Apply stays enabled in that case and asks first.
    overwrite->setEnabled(connected && !mismatch);
    connect(overwrite, &QAction::triggered, this, [this, preset] { m_model->overwritePreset(preset); });
    // The Share entry exists only when the library can name a file for this preset.
    if (const std::optional<QString> file = m_model->library().shareFile(preset)) {
        QAction* shareOne = menu->addAction(KivoUIKit::SymbolIcons::icon(QStringLiteral("square.and.arrow.up")),
                                            QStringLiteral("Share…"));
        const QUrl url = QUrl::fromLocalFile(*file);
        connect(shareOne, &QAction::triggered, this, [this, url] { share({url}); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(KivoUIKit::SymbolIcons::icon(QStringLiteral("trash")), QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, [this, preset] { requestDelete(preset); });
    menuButton->setMenu(menu);
    m_rowMenus << menu;
    line->addWidget(menuButton, 0, Qt::AlignTop);
    return row;
}

void PresetsSection::rebuild()
{
    // Deleting a row widget takes its labels, button and menu along and removes it from the
    // layout. The two lists below point into those rows, so they must be emptied before makeRow
    // fills them again.
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    m_rowMenus.clear();
    m_updatedMarks.clear();
    const QList<CameraPreset>& presets = m_model->library().presets();
    for (const CameraPreset& preset : presets) {
        QWidget* row = makeRow(preset);
        m_rows->addWidget(row);
        m_rowWidgets << row;
    }
    m_empty->setVisible(presets.isEmpty());
    if (const auto& status = m_model->applyStatus()) {
        const QString symbol = status->complete ? QStringLiteral("✓ ") : QStringLiteral("⚠ ");
        m_status->setText(symbol + status->text);
        // A complete result clears the style sheet, since the label may still carry the orange of
        // an earlier incomplete one.
        m_status->setStyleSheet(status->complete ? QString() : QStringLiteral("color: orange;"));
        m_status->setVisible(true);
    } else {
        m_status->setVisible(false);
    }
    m_save->setEnabled(m_model->isConnected());
    // The share copies are refreshed with every build of the section.
    const bool anyShared = !presets.isEmpty() && !m_model->library().allShareFiles().isEmpty();
    m_shareAll->setText(PresetsSectionModel::shareAllTitle(int(presets.size())));
    m_shareAll->setVisible(anyShared);
}

void PresetsSection::share(const QList<QUrl>& urls)
{
    // With no files, neither the host's share sheet nor the file manager is opened.
    if (urls.isEmpty()) return;
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        presenter->share(urls);
        return;
    }
    // Without a host: the files shown selected in the file manager, to send on from there.
    KivoUIKit::FileManager::showItems(urls);
}

void PresetsSection::promptSavePreset()
{
    // The proposed name is fixed when the prompt opens, so it carries that time and not the time
    // of saving.
    const QString proposed = m_model->defaultPresetName();
    const QPointer<PresetsSectionModel> model = m_model;
    // Serves both kinds of prompt: a host may answer without a name, which saves nothing, while
    // the in-screen dialog calls it only from Save. If the section was closed in the meantime, the
    // guarded pointer is null and the answer is dropped.
    auto save = [model](std::optional<QString> name) {
        if (model && name) model->savePreset(*name);
    };
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        presenter->prompt(QStringLiteral("Save Preset"),
                          QStringLiteral("Snapshot the camera's current settings as a reusable preset."), proposed,
                          QStringLiteral("Save"), save);
        return;
    }
    openSavePrompt(this, proposed, [save](QString name) { save(name); });
}

void PresetsSection::applyPreset(const CameraPreset& preset)
{
    const std::optional<QString> mismatch = m_model->mismatchedCameraName(preset);
    if (!mismatch) {
        // The task is not awaited; the outcome arrives through the model's changed signal and
        // shows in the status line.
        m_model->runApply(preset);
        return;
    }
    const QPointer<PresetsSectionModel> model = m_model;
    // Holds its own copy of the preset, because the rows may be rebuilt while the question is
    // open.
    auto apply = [model, preset](bool yes) {
        if (model && yes) model->runApply(preset);
    };
    const QString title = QStringLiteral("Apply to a Different Camera?");
    const QString message = PresetsSectionModel::crossModelMessage(preset, *mismatch);
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        presenter->confirm(title, message, QStringLiteral("Apply"), false, apply);
        return;
    }
    // The host passes yes or no, whereas openConfirm calls back on yes alone; the small wrapper
    // supplies the true.
    openConfirm(this, title, message, QStringLiteral("Apply"), false, [apply] { apply(true); });
}

void PresetsSection::requestDelete(const CameraPreset& preset)
{
    const QPointer<PresetsSectionModel> model = m_model;
    // Nothing is removed from the list here. The library's presetsChanged signal is what leads to
    // the rebuild without the deleted row.
    auto remove = [model, preset](bool yes) {
        if (model && yes) model->library().deletePreset(preset);
    };
    const QString title = QStringLiteral("Delete Preset?");
    const QString message = PresetsSectionModel::deleteMessage(preset);
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        // The true marks the action as destructive, as it does in openConfirm, where it selects
        // the button's role; applying passes false.
        presenter->confirm(title, message, QStringLiteral("Delete"), true, remove);
        return;
    }
    openConfirm(this, title, message, QStringLiteral("Delete"), true, [remove] { remove(true); });
}

} // namespace KivoPTPUIKit
