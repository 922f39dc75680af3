/*
 * Builds one scrollable form over whichever camera the host passes and keeps its changing parts in
 * step with that camera. The constructor builds the widgets, subscribes to the camera's signals
 * and ends with a refresh; later signals go through a deferred refresh that folds a burst into
 * one. facts() gathers the state of the camera, the host's inputs and the built form, the static
 * rules turn it into sections, texts and a diagnose entry, and the widget code acts on the answer.
 * build() has to run before facts() means anything, since two of the facts are read off what it
 * made. Separately, the host's two switch bindings are copied into engine hooks on the first show
 * and when their observers fire.
 */
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CameraClockSection.h"
#include "KivoPTPUIKit/CardBackupPickerView.h"
#include "KivoPTPUIKit/PresetsSection.h"
#include "KivoPTPUIKit/RawFormatToggle.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::CameraVendor;
using KivoPTPKit::PTPCameraManaging;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::VendorPieceProvider;
using Rules = PTPCameraSettingsScreen::Rules;

// --- Rules ---

Rules::DiagnoseEntry Rules::diagnoseEntry(const Facts& facts)
{
    // A Canon body needs a live connection, while a Nikon body also gets its entry offline if the
    // host asked for that: nikon, disconnected, flag set gives nikon; canon, disconnected gives
    // none whatever the flag. An empty vendor equals neither and falls through to none.
    const bool connected = facts.connection.isConnected();
    if (connected && facts.vendor == CameraVendor::canon) return DiagnoseEntry::canon;
    if (facts.vendor == CameraVendor::nikon && (connected || facts.nikonDiagnoseAlwaysVisible)) {
        return DiagnoseEntry::nikon;
    }
    return DiagnoseEntry::none;
}

// The order of the list is the order in which build() stacks the widgets, so the two must change
// together. With all facts at their defaults only camera, presets, shootingSettings and refresh
// remain.
QList<Rules::Section> Rules::sections(const Facts& facts)
{
    QList<Section> out{Section::camera};
    if (diagnoseEntry(facts) != DiagnoseEntry::none) out << Section::diagnose;
    if (facts.hasCapturePipeline) out << Section::capturePipeline;
    out << Section::presets << Section::shootingSettings;
    if (facts.hasCardBackupPicker) out << Section::cardBackup;
    // A host binding is enough on its own, even with no camera, because the switch can be set
    // ahead of a connection. Without a binding the section appears only while a connected camera
    // supports clock sync.
    if (facts.hasSyncClockBinding || (facts.connection.isConnected() && facts.supportsClockSync)) {
        out << Section::cameraClock;
    }
    if (facts.hasRawFormatBinding) out << Section::rawFormat;
    out << Section::refresh;
    return out;
}

// A known object count wins, and a count of 0 prints "0", since the test is for presence and not
// for a non-zero number. A camera without a vendor falls back to the number of items it lists.
QString Rules::imagesOnCard(std::optional<CameraVendor> vendor, const CardFacts& card)
{
    if (!vendor) return QString::number(card.itemCount);
    switch (*vendor) {
    case CameraVendor::canon:
    case CameraVendor::nikon: {
        if (card.cardObjectCount) return QString::number(*card.cardObjectCount);
        // No count yet: the dash says that there is a card whose count is unknown. any_of over an
        // empty list is false, so a camera that reports no slots reads "No card" too.
        const bool anyMedia = std::any_of(card.cardSlots.begin(), card.cardSlots.end(),
                                          [](const KivoPTPKit::CardSlot& slot) { return slot.hasMedia; });
        return anyMedia ? QStringLiteral("—") : QStringLiteral("No card");
    }
    case CameraVendor::sony:
        return card.sonyOnCardText;
    }
    return {};
}

// refresh() copies these values into the value labels by position, so the row order must stay
// equal to the label list in build(). Only the two names are replaced when empty; the card text is
// passed on as it came.
QList<Rules::InfoRow> Rules::cameraRows(const QString& manufacturer, const QString& model, const QString& imagesOnCard,
                                        int savedPhotoCount)
{
    const QString unknown = QStringLiteral("Unknown");
    return {{QStringLiteral("Manufacturer"), manufacturer.isEmpty() ? unknown : manufacturer},
            {QStringLiteral("Model"), model.isEmpty() ? unknown : model},
            {QStringLiteral("Images on card"), imagesOnCard},
            {QStringLiteral("Images acquired"), QString::number(savedPhotoCount)}};
}

QString Rules::diagnoseTitle(DiagnoseEntry entry)
{
    switch (entry) {
    case DiagnoseEntry::canon: return QStringLiteral("Diagnose this camera");
    case DiagnoseEntry::nikon: return QStringLiteral("Diagnose this camera (Nikon bench)");
    case DiagnoseEntry::none: break;
    }
    return {};
}

QString Rules::diagnoseFooter(DiagnoseEntry entry)
{
    switch (entry) {
    case DiagnoseEntry::canon:
        return QStringLiteral("Opens the live preview + shutter + debug panel so you can verify the body responds correctly.");
    case DiagnoseEntry::nikon:
        return QStringLiteral("One button per PTP command, in connect → fire → download order, with a transcript. "
                              "Nothing on this path is verified on a body yet.");
    case DiagnoseEntry::none: break;
    }
    return {};
}

// --- Engine switches and benches ---

PTPCameraSettingsScreen::EngineSwitches& PTPCameraSettingsScreen::engineSwitches()
{
    // Made on the first call and shared by all screens of the process. The hooks are looked up at
    // each write, so they can be registered after a screen was built, but need to be there before
    // its first show to receive the first values.
    static EngineSwitches switches;
    return switches;
}

PTPCameraSettingsScreen::BenchViews& PTPCameraSettingsScreen::benchViews()
{
    // Read only when a sheet opens, so the bench module may register its views at any time before
    // the button is pressed.
    static BenchViews views;
    return views;
}

// --- The widget ---

PTPCameraSettingsScreen::PTPCameraSettingsScreen(Inputs inputs, QWidget* parent)
    : QScrollArea(parent), m_inputs(std::move(inputs)), m_camera(m_inputs.manager)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setMinimumWidth(480);
    // Must precede the observers and refresh() below, which use the labels and sections made here
    // without testing most of them for null.
    build();
    observePtpViewStyle(this, [this] { restyle(); });
    if (m_camera) {
        // What the frame reads; the sections observe their own values. A burst is drawn once.
        using M = PTPCameraManaging;
        // The braced list needs one common type, so it can hold only signals with the same
        // signature; a signal with other parameters needs its own connect.
        for (auto signal : {&M::connectionStateChanged, &M::cameraNameChanged, &M::cameraManufacturerChanged,
                            &M::itemsChanged, &M::savedPhotoCountChanged, &M::supportsClockSyncChanged}) {
            connect(m_camera, signal, this, &PTPCameraSettingsScreen::scheduleRefresh);
        }
        // What a vendor's pieces know of the card has no signal in the list above, hence this
        // separate observer. Both the pieces and the hook may be absent.
        if (const auto* pieces = VendorPieceProvider::shared().pieces(*m_camera); pieces && pieces->observeCard) {
            pieces->observeCard(this, [this] { scheduleRefresh(); });
        }
    }
    if (m_inputs.allowRawFormat && m_inputs.allowRawFormat->observe) {
        m_inputs.allowRawFormat->observe(this, [this] { mirrorRawFormat(); });
    }
    if (m_inputs.syncClockOnConnect && m_inputs.syncClockOnConnect->observe) {
        m_inputs.syncClockOnConnect->observe(this, [this] { mirrorClockSwitch(); });
    }
    // Called directly and not scheduled, so the form already has its values when the constructor
    // returns.
    refresh();
}

// The sheet is a child and would be deleted by the base destructor anyway, but only after the
// members of this class are gone. Deleting it here lets the bench and the finished handler end
// while those members still exist. The pointer is already null if the sheet was closed and deleted
// itself.
PTPCameraSettingsScreen::~PTPCameraSettingsScreen()
{
    if (m_benchSheet) delete m_benchSheet.data();
}

// Makes a complete new form and gives it to the scroll area at the end. It runs again for each
// style change, so a member that is set only under a condition, or appended to, must also be reset
// in restyle().
void PTPCameraSettingsScreen::build()
{
    const PTPViewStyle style = ptpViewStyle(this);
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(10);

    // "Camera"
    m_cameraSection = new QGroupBox(QStringLiteral("Camera"), m_content);
    applyRowBackground(m_cameraSection, style);
    auto* rows = new QVBoxLayout(m_cameraSection);
    rows->setSpacing(4);
    const QStringList labels{QStringLiteral("Manufacturer"), QStringLiteral("Model"), QStringLiteral("Images on card"),
                             QStringLiteral("Images acquired")};
    for (const QString& label : labels) {
        auto* row = new QWidget(m_cameraSection);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(new QLabel(label, row));
        line->addStretch(1);
        auto* value = new QLabel(row);
        value->setTextFormat(Qt::PlainText);  // the camera's own manufacturer and model names
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        line->addWidget(value);
        m_cameraValues << value;
        rows->addWidget(row);
        // Found by its text, so the labels must stay distinct.
        if (label == labels.last()) m_acquiredRow = row;
    }
    if (m_inputs.onRevealSavedImages) {
        m_acquiredRow->setToolTip(Rules::revealToolTip());
        m_acquiredRow->installEventFilter(this);
        // Mouse events over the label or the value then go straight to the row, which is the one
        // object carrying the event filter.
        for (QWidget* child : m_acquiredRow->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    column->addWidget(m_cameraSection);

    // Diagnose entry
    m_diagnoseSection = new QWidget(m_content);
    auto* diagnoseColumn = new QVBoxLayout(m_diagnoseSection);
    diagnoseColumn->setContentsMargins(0, 0, 0, 0);
    auto* diagnoseBox = new QGroupBox(m_diagnoseSection);
    applyRowBackground(diagnoseBox, style);
    auto* diagnoseBoxLayout = new QVBoxLayout(diagnoseBox);
    // The title stays empty here; refresh() fills it in once the diagnose entry is known.
    m_diagnoseButton = entryRowButton(QStringLiteral("stethoscope"), QString(), diagnoseBox);
    diagnoseBoxLayout->addWidget(m_diagnoseButton);
    diagnoseColumn->addWidget(diagnoseBox);
    m_diagnoseFooter = captionLabel({}, m_diagnoseSection);
    diagnoseColumn->addWidget(m_diagnoseFooter);
    connect(m_diagnoseButton, &QPushButton::clicked, this, &PTPCameraSettingsScreen::openDiagnose);
    column->addWidget(m_diagnoseSection);

    // The host's capture pipeline section, placed unchanged.
    if (m_inputs.capturePipeline) {
        // The host's function may return null. facts() therefore looks at the widget and not at
        // the input, and a null result counts as no section.
        m_capturePipeline = m_inputs.capturePipeline(m_content);
        if (m_capturePipeline) column->addWidget(m_capturePipeline);
    }

    // Both objects are borrowed: nothing here deletes them, and a restyle reads the pointers
    // again, so a host that passes its own must keep them alive as long as the screen.
    Platform::Clock& clock = m_inputs.clock ? *m_inputs.clock : Platform::Clock::system();
    KivoPTPKit::CameraPresetLibrary& library =
        m_inputs.library ? *m_inputs.library : KivoPTPKit::CameraPresetLibrary::shared();
    m_presets = new PresetsSection(library, m_camera, clock, style, m_content);
    column->addWidget(m_presets);
    m_shooting = new ShootingSettingsSection(m_camera, style, m_content);
    column->addWidget(m_shooting);
    buildCardBackupSection(column, style);
    // Built in all cases and shown or hidden by refresh(), because a connection can make it appear
    // later. The raw toggle below depends only on a fixed input, so it is simply not built without
    // one.
    m_clock = new CameraClockSection(m_camera, m_inputs.syncClockOnConnect, style, clock, m_content);
    column->addWidget(m_clock);
    if (m_inputs.allowRawFormat) {
        m_rawToggle = new RawFormatToggle(*m_inputs.allowRawFormat, true, style, m_content);
        column->addWidget(m_rawToggle);
    }
    m_refresh = new RefreshSection(m_camera, style, m_content);
    column->addWidget(m_refresh);
    column->addStretch(1);
    // Comes after the layout is set and filled: Qt does not show a form whose layout is added
    // after setWidget(). The scroll area owns the form from here on.
    setWidget(m_content);
    PTPStyledFormModifier(style).apply(m_content);
}

// A host changed the style after the screen was built: the sections take it as they are built,
// so the form is built anew (the camera's state is read again; nothing is sent to the camera).
void PTPCameraSettingsScreen::restyle()
{
    // The picker's model was requested with the screen as its parent, not the form, so replacing
    // the form would leave it behind.
    delete m_cardBackupModel;  // made for the old form; the new one makes its own
    m_cardBackupModel = nullptr;
    m_cardBackupSection = nullptr;
    m_cardBackupView = nullptr;
    m_cardBackupFooter = nullptr;
    m_capturePipeline = nullptr;
    m_rawToggle = nullptr;
    // build() appends to this list. Without the clear it would hold 8 labels after one restyle,
    // and refresh() would write its 4 values into the first 4, which went with the old form.
    m_cameraValues.clear();
    build();  // setWidget() deletes the old form
    refresh();
}

// Leaves m_cardBackupModel null when there is no picker, which is what facts() takes as "no card
// backup".
void PTPCameraSettingsScreen::buildCardBackupSection(QLayout* column, const PTPViewStyle& style)
{
    // The picker the camera's make registered; a make without one has no section at all.
    const auto* pieces = m_camera ? VendorPieceProvider::shared().pieces(*m_camera) : nullptr;
    if (!pieces || !pieces->makeCardBackupPicker) return;
    QObject* made = pieces->makeCardBackupPicker(this);
    m_cardBackupModel = qobject_cast<CardBackupPickerModel*>(made);
    // The cast gives null both for no object and for one of another class. Deleting covers both,
    // as delete on null does nothing, and keeps an unusable object from staying with the screen.
    if (!m_cardBackupModel) {
        delete made;
        return;
    }
    m_cardBackupSection = new QWidget(m_content);
    auto* sectionColumn = new QVBoxLayout(m_cardBackupSection);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(m_cardBackupSection);
    applyRowBackground(box, style);
    auto* boxLayout = new QVBoxLayout(box);
    m_cardBackupView = new CardBackupPickerView(m_cardBackupModel, false, style, box);
    boxLayout->addWidget(m_cardBackupView);
    sectionColumn->addWidget(box);
    m_cardBackupFooter = captionLabel(m_cardBackupModel->footerText(), m_cardBackupSection);
    sectionColumn->addWidget(m_cardBackupFooter);
    column->addWidget(m_cardBackupSection);
}

// The zero timer fires on the next pass of the event loop, and the flag drops requests until then:
// a connect that changes state, name and manufacturer at once costs one refresh, not three. With
// the screen as context, the timer's call is dropped if the screen is destroyed first.
void PTPCameraSettingsScreen::scheduleRefresh()
{
    if (m_refreshPending) return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change signalled while it runs queues another one.
        m_refreshPending = false;
        refresh();
    });
}

// A fresh snapshot on each call. m_camera clears itself when the camera object is destroyed, after
// which the screen reads as disconnected and without a vendor.
Rules::Facts PTPCameraSettingsScreen::facts() const
{
    Rules::Facts facts;
    facts.connection = m_camera ? m_camera->connectionState() : PTPConnectionState::disconnected();
    if (m_camera) facts.vendor = VendorPieceProvider::shared().vendor(*m_camera);
    facts.nikonDiagnoseAlwaysVisible = m_inputs.nikonDiagnoseAlwaysVisible;
    facts.hasCapturePipeline = m_capturePipeline != nullptr;
    facts.hasCardBackupPicker = m_cardBackupModel != nullptr;
    facts.hasSyncClockBinding = m_inputs.syncClockOnConnect.has_value();
    facts.supportsClockSync = m_camera && m_camera->supportsClockSync();
    facts.hasRawFormatBinding = m_inputs.allowRawFormat.has_value();
    return facts;
}

// Fills in whatever the pieces offer, without looking at the vendor; imagesOnCard() picks the
// field that counts. A missing hook leaves its default: no count, no slots or an empty text.
Rules::CardFacts PTPCameraSettingsScreen::cardFacts(const KivoPTPKit::PTPCameraManaging& camera)
{
    Rules::CardFacts card;
    card.itemCount = int(camera.items().size());
    if (const auto* pieces = VendorPieceProvider::shared().pieces(camera)) {
        if (pieces->cardObjectCount) card.cardObjectCount = pieces->cardObjectCount();
        if (pieces->cardSlots) card.cardSlots = pieces->cardSlots();
        if (pieces->onCardText) card.sonyOnCardText = pieces->onCardText();
    }
    return card;
}

QList<Rules::InfoRow> PTPCameraSettingsScreen::cameraRows() const
{
    // Gives "Unknown", "Unknown", "0" and "0": the default card facts have an item count of 0.
    if (!m_camera) return Rules::cameraRows({}, {}, Rules::imagesOnCard(std::nullopt, {}), 0);
    return Rules::cameraRows(m_camera->cameraManufacturer(), m_camera->cameraName(),
                             Rules::imagesOnCard(VendorPieceProvider::shared().vendor(*m_camera), cardFacts(*m_camera)),
                             m_camera->savedPhotoCount());
}

// Answers from the widgets, not from the rules. isHidden() is used because isVisible() is false
// for all children of a screen that is not on display yet.
QList<Rules::Section> PTPCameraSettingsScreen::shownSections() const
{
    QList<Rules::Section> out{Rules::Section::camera};
    if (!m_diagnoseSection->isHidden()) out << Rules::Section::diagnose;
    if (m_capturePipeline) out << Rules::Section::capturePipeline;
    out << Rules::Section::presets << Rules::Section::shootingSettings;
    if (m_cardBackupSection && !m_cardBackupSection->isHidden()) out << Rules::Section::cardBackup;
    if (!m_clock->isHidden()) out << Rules::Section::cameraClock;
    if (m_rawToggle && !m_rawToggle->isHidden()) out << Rules::Section::rawFormat;
    out << Rules::Section::refresh;
    return out;
}

void PTPCameraSettingsScreen::refresh()
{
    const QList<Rules::InfoRow> rows = cameraRows();
    for (int i = 0; i < rows.size() && i < m_cameraValues.size(); ++i) m_cameraValues[i]->setText(rows[i].value);
    const Rules::DiagnoseEntry entry = Rules::diagnoseEntry(facts());
    m_diagnoseSection->setHidden(entry == Rules::DiagnoseEntry::none);
    // Relies on entryRowButton() naming its text label "title"; renaming it there breaks this
    // lookup. With no entry the text is empty, but the section is hidden then.
    m_diagnoseButton->findChild<QLabel*>(QStringLiteral("title"))->setText(Rules::diagnoseTitle(entry));
    m_diagnoseFooter->setText(Rules::diagnoseFooter(entry));
    // Of the whole list only the clock's answer is used, as the other optional sections were
    // settled in build() or, for the diagnose entry, just above.
    m_clock->setHidden(!Rules::sections(facts()).contains(Rules::Section::cameraClock));
}

void PTPCameraSettingsScreen::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Only the first show writes the switches; after that the observers from the constructor carry
    // the changes.
    if (m_appeared) return;
    m_appeared = true;
    // Coming on display: the engines take the host's switches even when they did not change.
    mirrorRawFormat();
    mirrorClockSwitch();
}

void PTPCameraSettingsScreen::mirrorRawFormat()
{
    if (!m_inputs.allowRawFormat || !m_inputs.allowRawFormat->get) return;
    if (m_rawToggle) m_rawToggle->refresh();
    // The hook is tested because calling an empty std::function throws.
    if (auto& write = engineSwitches().setTreatsRawAsPhoto) write(m_inputs.allowRawFormat->get());
}

// The clock section exists after each build, so it needs no null test, unlike the raw toggle. The
// binding's getter may be empty, and then nothing is redrawn or written.
void PTPCameraSettingsScreen::mirrorClockSwitch()
{
    if (!m_inputs.syncClockOnConnect || !m_inputs.syncClockOnConnect->get) return;
    m_clock->refresh();
    if (auto& write = engineSwitches().setAutoSyncClockOnConnect) write(m_inputs.syncClockOnConnect->get());
}

bool PTPCameraSettingsScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_acquiredRow && event->type() == QEvent::MouseButtonDblClick && m_inputs.onRevealSavedImages) {
        m_inputs.onRevealSavedImages();
        return true;
    }
    // The base class must see the rest: QScrollArea watches its own form through this same filter
    // to follow size changes.
    return QScrollArea::eventFilter(watched, event);
}

// The entry is worked out again at the click, since redrawing is deferred and the button may still
// show an older state. A host callback takes precedence over the built-in sheet.
void PTPCameraSettingsScreen::openDiagnose()
{
    if (!m_camera) return;
    const Rules::DiagnoseEntry entry = Rules::diagnoseEntry(facts());
    if (entry == Rules::DiagnoseEntry::canon) {
        if (m_inputs.onDiagnose) m_inputs.onDiagnose(*m_camera);
        else showBenchSheet(entry);
    } else if (entry == Rules::DiagnoseEntry::nikon) {
        if (m_inputs.onDiagnoseNikon) m_inputs.onDiagnoseNikon(*m_camera);
        else showBenchSheet(entry);
    }
}

void PTPCameraSettingsScreen::showBenchSheet(Rules::DiagnoseEntry entry)
{
    // One sheet at a time. Because the sheet deletes itself on close, the pointer turns null and
    // the next click can open a new one.
    if (m_benchSheet) return;
    auto* sheet = new QDialog(this, Qt::Sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    auto* bar = new QHBoxLayout;
    const bool canon = entry == Rules::DiagnoseEntry::canon;
    if (canon) {
        // The Canon sheet: the "Done" bar on top (Return), then the bench.
        bar->setContentsMargins(12, 12, 12, 12);
        bar->addStretch(1);
        bar->addWidget(done);
        done->setDefault(true);
        column->addLayout(bar);
        sheet->setMinimumSize(520, 640);
        m_showingDiagnose = true;
        // The vendor is checked again and the bench view may not be registered; in either case the
        // sheet opens with just its "Done" bar.
        if (m_camera && VendorPieceProvider::shared().vendor(*m_camera) == CameraVendor::canon && benchViews().canon) {
            column->addWidget(benchViews().canon(sheet), 1);
        }
    } else {
        // The Nikon sheet: the bench, a divider, then the "Done" bar.
        if (m_camera && benchViews().nikon) column->addWidget(benchViews().nikon(*m_camera, sheet), 1);
        auto* line = new QFrame(sheet);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);
        bar->setContentsMargins(8, 8, 8, 8);
        bar->addStretch(1);
        bar->addWidget(done);
        // Push buttons in a dialog are auto-default, so without this, Return typed into one of the
        // bench's text fields could press "Done" and close the sheet.
        done->setAutoDefault(false);
        column->addLayout(bar);
        m_showingNikonDiagnose = true;
    }
    // finished is emitted for "Done" and for closing the window alike, so the flags are reset on
    // both ways out.
    connect(sheet, &QDialog::finished, this, [this] {
        m_showingDiagnose = false;
        m_showingNikonDiagnose = false;
    });
    m_benchSheet = sheet;
    // open() returns at once, so the sheet lives on after this call and must be on the heap and
    // tracked by m_benchSheet.
    sheet->open();
}

} // namespace KivoPTPUIKit
