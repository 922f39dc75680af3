/*
 * Builds the pairing form once and afterwards only updates it. A user's edit goes to a presenter
 * setter, the presenter emits changed(), and refresh() copies its whole state back into the
 * widgets, so no widget is a source of truth. Camera and scan rows are the exception to updating
 * in place: they are recreated, but only when their contents differ from the lists last shown. The
 * first show event starts the presenter's opening search, and Pair is reached both by its button
 * and by the Return and Enter shortcuts.
 */
#include "KivoPTPUIKit/WiFiPairingView.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::WiFiRemoteMode;
using Mode = WiFiPairingPresenter::Mode;

namespace {

// Whatever a camera or the network supplies is shown as typed, never as markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, so a network named "<b>x</b>" would otherwise appear
    // as a bold x.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // These labels also sit inside row buttons; letting mouse events through means a click on the
    // text presses the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Caption for text from outside, kept plain for the same reason as plainLabel. It does not let
// clicks through, so captions inside a row button need that attribute set by the caller.
QLabel* plainCaption(QWidget* parent)
{
    QLabel* label = captionLabel({}, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* symbolLabel(const QString& symbol, QWidget* parent, int size = 16)
{
    auto* label = new QLabel(parent);
    label->setPixmap(KivoUIKit::SymbolIcons::icon(symbol).pixmap(size, size));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Gives the box a QVBoxLayout as its own layout. build() casts layout() to that type without a
// check, so the kind of layout must not change here alone.
QGroupBox* section(const QString& header, QWidget* parent, const PTPViewStyle& style)
{
    auto* box = new QGroupBox(header, parent);
    applyRowBackground(box, style);
    new QVBoxLayout(box);
    return box;
}

// A button whose caption gives way to a busy mark while its work runs; its width stays put.
void showBusy(QPushButton* button, const QString& word, bool busy)
{
    // Emptying the caption shrinks the button's size hint. The width holds only because build()
    // took a minimum width from the hint while the word was still in place.
    button->setText(busy ? QString() : word);
    button->setIcon(busy ? KivoUIKit::SymbolIcons::icon(QStringLiteral("arrow.triangle.2.circlepath")) : QIcon());
}

// A whole-row button without chrome: a mark, the content and a flexible gap.
QPushButton* rowButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    // Inside a dialog push buttons are auto-default, and Return on a focused row would then press
    // the row instead of Pair.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px; }"));
    // A push button computes its size from its own text and icon, not from a layout placed inside
    // it. Callers therefore set the minimum height from this layout once it is filled.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);
    return button;
}

// A selected row's filled check circle in the accent colour, or an empty circle in the secondary
// colour: drawn here so that the two read as one pair whatever the icon theme offers.
QLabel* selectionMark(bool selected, const PTPViewStyle& style, QWidget* parent)
{
    constexpr int size = 16;
    const qreal ratio = parent->devicePixelRatioF();
    // The pixmap has real device pixels but is drawn in logical units: at a ratio of 2 it is 32 by
    // 32 pixels while the coordinates below still run from 0 to 16.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A circle 13 wide centred on (8, 8). Its radius of 6.5 plus half the 1.2 pen of the empty
    // ring makes 7.1, which stays inside the 8 available, so the edge is not cut off.
    const QRectF disc(1.5, 1.5, size - 3, size - 3);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.resolvedAccent());
        painter.drawEllipse(disc);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick runs from the left down to its low point at (7.0, 10.8) and up to the right,
        // within the disc.
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7.0, 10.8), QPointF(11.5, 5.5)}));
    } else {
        painter.setPen(QPen(secondaryTextColor(parent->palette()), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc);
    }
    // Painting has to be finished before the label takes its copy of the pixmap.
    painter.end();
    auto* mark = new QLabel(parent);
    mark->setPixmap(pixmap);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    return mark;
}

} // namespace

// Leaves the other environment fields at their defaults, so the system clock and the manager's own
// network services are used. Only the addresses of the two arguments are kept; both objects must
// stay alive while the view uses them.
WiFiPairingView::WiFiPairingView(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager,
                                 OnPaired onPaired, QWidget* parent)
    : WiFiPairingView(WiFiPairingPresenter::Environment{&controller, &manager}, std::move(onPaired), parent)
{
}

// The presenter is a child of the view and is destroyed with it. An attempt already started
// belongs to the controller and goes on.
WiFiPairingView::WiFiPairingView(WiFiPairingPresenter::Environment environment, OnPaired onPaired, QWidget* parent)
    : QWidget(parent), m_presenter(new WiFiPairingPresenter(environment, std::move(onPaired), this))
{
    // refresh() writes to nearly every widget without testing for null, so the form must be built
    // before the first call or connection that leads there.
    build();
    connect(m_presenter, &WiFiPairingPresenter::changed, this, &WiFiPairingView::refresh);
    connect(environment.manager, &KivoPTPKit::CanonCameraManager::transportKindChanged, this, &WiFiPairingView::refresh);
    observePtpViewStyle(this, [this] {
        // The sections take the new row background; the rows with their marks are drawn again.
        restyleRowBackgrounds(this, ptpViewStyle(this));
        // The marks are pixmaps with the old colours painted in. Since the row data itself has not
        // changed, the remembered lists must be emptied or the rebuild would find nothing to do.
        m_shownRows.clear();
        m_shownScanRows.clear();
        refresh();
    });
    refresh();
}

// Creates the sections of both network modes together; refresh() decides which are visible.
// Switching modes therefore loses no widget and needs no rebuilding.
void WiFiPairingView::build()
{
    const PTPViewStyle style = ptpViewStyle(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The form follows the width of the viewport, so long captions wrap and the sheet scrolls
    // down, not sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* form = new QWidget(scroll);
    scroll->setWidget(form);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(12, 8, 12, 12);

    // Permission
    m_permission = section(QStringLiteral("Permission"), form, style);
    {
        auto* row = new QHBoxLayout;
        m_permissionSymbol = new QLabel(m_permission);
        row->addWidget(m_permissionSymbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_permissionTitle = plainLabel({}, m_permission);
        m_permissionCaption = plainCaption(m_permission);
        texts->addWidget(m_permissionTitle);
        texts->addWidget(m_permissionCaption);
        row->addLayout(texts, 1);
        m_permissionButton = new QPushButton(m_permission);
        m_permissionButton->setAutoDefault(false);
        row->addWidget(m_permissionButton);
        static_cast<QVBoxLayout*>(m_permission->layout())->addLayout(row);
        connect(m_permissionButton, &QPushButton::clicked, this, [this] {
            // Location access is never withheld here, so there is no settings page to open.
            m_presenter->allowLocationAccess();
        });
    }
    column->addWidget(m_permission);

    // Camera network
    auto* network = section(QString(), form, style);
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Camera network"), network));
        m_mode = new QComboBox(network);
        // The item order is a contract: index 0 means the venue network, both in the handler below
        // and in refresh().
        m_mode->addItem(QStringLiteral("Camera joined this Wi-Fi"));
        m_mode->addItem(QStringLiteral("Camera's own Wi-Fi"));
        row->addWidget(m_mode, 1);
        static_cast<QVBoxLayout*>(network->layout())->addLayout(row);
        // activated fires only for a choice by the user. setCurrentIndex in refresh() does not
        // trigger it, so a refresh cannot loop back into the presenter.
        connect(m_mode, &QComboBox::activated, this,
                [this](int index) { m_presenter->setMode(index == 0 ? Mode::venue : Mode::cameraOwn); });
    }
    column->addWidget(network);
    m_modeFooter = captionLabel({}, form);
    column->addWidget(m_modeFooter);

    // On the camera (venue)
    m_onCamera = section(QStringLiteral("On the camera"), form, style);
    {
        auto* text = new QLabel(m_onCamera);
        // Rich text is used here because the string is fixed and needs its bold part; nothing from
        // the network goes into it.
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setText(QStringLiteral("MENU → Wireless → Wi-Fi/Bluetooth connection → Connect to smartphone → <b>Add a device to "
                                     "connect to</b> → join this Wi-Fi → leave it on the waiting screen. Keep an SD card in the "
                                     "body (the menu needs one; photos still come straight here), set auto power-off to Disable, "
                                     "and turn Bluetooth off."));
        m_onCamera->layout()->addWidget(text);
    }
    column->addWidget(m_onCamera);

    // Camera (venue)
    m_cameraSection = section(QStringLiteral("Camera"), form, style);
    {
        auto* box = static_cast<QVBoxLayout*>(m_cameraSection->layout());
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Cameras on this Wi-Fi"), m_cameraSection));
        row->addStretch(1);
        m_find = new QPushButton(QStringLiteral("Find"), m_cameraSection);
        m_find->setAutoDefault(false);
        // Measured while the button still says "Find", so that the busy mark cannot make it
        // narrower and shift the row.
        m_find->setMinimumWidth(m_find->sizeHint().width());
        row->addWidget(m_find);
        box->addLayout(row);
        // This note and the one below the rows are never visible together: the presenter gives the
        // first only for an empty list and the second only for a filled one.
        m_emptyNote = plainCaption(m_cameraSection);
        box->addWidget(m_emptyNote);
        // Holds the place of the rows between the two notes; rebuildCameraRows() fills it.
        m_cameraRowsBox = new QVBoxLayout;
        m_cameraRowsBox->setSpacing(0);
        box->addLayout(m_cameraRowsBox);
        m_listNote = plainCaption(m_cameraSection);
        box->addWidget(m_listNote);
        m_address = new QLineEdit(m_cameraSection);
        m_address->setPlaceholderText(QStringLiteral("Or type the camera's address (shown on its Wi-Fi screen)"));
        box->addWidget(m_address);
        connect(m_find, &QPushButton::clicked, this, [this] { m_presenter->findCameras(); });
        // textEdited reports typing only, not setText, so writing the presenter's value back into
        // the field does not count as a new address.
        connect(m_address, &QLineEdit::textEdited, this, [this](const QString& text) { m_presenter->setTypedHost(text); });
    }
    column->addWidget(m_cameraSection);

    // Camera's Wi-Fi (camera's own network)
    m_cameraWiFi = section(QStringLiteral("Camera's Wi-Fi"), form, style);
    {
        auto* box = static_cast<QVBoxLayout*>(m_cameraWiFi->layout());
        auto* nameRow = new QHBoxLayout;
        m_ssid = new QLineEdit(m_cameraWiFi);
        m_ssid->setPlaceholderText(QStringLiteral("Camera network name (SSID)"));
        nameRow->addWidget(m_ssid, 1);
        m_scan = new QPushButton(QStringLiteral("Scan"), m_cameraWiFi);
        m_scan->setAutoDefault(false);
        m_scan->setMinimumWidth(m_scan->sizeHint().width());
        nameRow->addWidget(m_scan);
        box->addLayout(nameRow);
        // Scan results appear directly below the name field they fill in.
        m_scanRowsBox = new QVBoxLayout;
        m_scanRowsBox->setSpacing(0);
        box->addLayout(m_scanRowsBox);
        auto* passwordRow = new QHBoxLayout;
        m_password = new QLineEdit(m_cameraWiFi);
        m_password->setPlaceholderText(QStringLiteral("Password (shown on the camera's screen)"));
        // Keeps password managers and input methods from learning the password.
        m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        passwordRow->addWidget(m_password, 1);
        m_reveal = new QToolButton(m_cameraWiFi);
        m_reveal->setAutoRaise(true);
        passwordRow->addWidget(m_reveal);
        box->addLayout(passwordRow);
        auto* footer = captionLabel(QStringLiteral("On the camera: Wi-Fi settings → connect to smartphone → Camera access point mode "
                                                   "(Canon) / Wi-Fi on (Nikon). The network name and password are on its screen.\n\n"
                                                   "Leave BOTH blank to pair with the network this device is already on — join the "
                                                   "camera's Wi-Fi in the system settings first. On iPhone and iPad that is the only "
                                                   "way: iOS does not let an app join a camera's network itself."),
                                    m_cameraWiFi);
        // Plain text keeps the blank line between the two paragraphs, which rich text would fold
        // into a space.
        footer->setTextFormat(Qt::PlainText);
        box->addWidget(footer);
        connect(m_ssid, &QLineEdit::textEdited, this, [this](const QString& text) { m_presenter->setApSSID(text); });
        connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) { m_presenter->setApPassphrase(text); });
        connect(m_scan, &QPushButton::clicked, this, [this] { m_presenter->scanForCameraNetworks(); });
        connect(m_reveal, &QToolButton::clicked, this, [this] { m_presenter->toggleShowPassphrase(); });
    }
    column->addWidget(m_cameraWiFi);

    // Pairing
    auto* pairing = section(QString(), form, style);
    {
        auto* box = static_cast<QVBoxLayout*>(pairing->layout());
        // The controls share one container so that a success can hide door, button, progress and
        // note in a single step and show the success row instead.
        m_pairControls = new QWidget(pairing);
        auto* controls = new QVBoxLayout(m_pairControls);
        controls->setContentsMargins(0, 0, 0, 0);
        auto* doorRow = new QHBoxLayout;
        doorRow->addWidget(new QLabel(QStringLiteral("Camera menu"), m_pairControls));
        m_door = new QComboBox(m_pairControls);
        // As with the network choice, the position carries the meaning: index 0 is the smartphone
        // door, index 1 the computer door.
        m_door->addItem(QStringLiteral("Connect to smartphone"));
        m_door->addItem(QStringLiteral("Remote control (EOS Utility)"));
        doorRow->addWidget(m_door, 1);
        controls->addLayout(doorRow);
        auto* pairRow = new QHBoxLayout;
        pairRow->setSpacing(10);
        m_pair = new QPushButton(QStringLiteral("Pair"), m_pairControls);
        // A default button has effect only within a dialog. The shortcuts further down cover a
        // view hosted in any other window.
        m_pair->setDefault(true);
        m_pair->setMinimumWidth(m_pair->sizeHint().width());
        // Keeps the button from stretching when the progress text beside it appears or grows.
        m_pair->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        pairRow->addWidget(m_pair);
        m_progress = captionLabel({}, m_pairControls);
        pairRow->addWidget(m_progress, 1);
        pairRow->addStretch(0);
        controls->addLayout(pairRow);
        m_note = new QLabel(m_pairControls);
        m_note->setTextFormat(Qt::PlainText);
        m_note->setWordWrap(true);
        m_note->setStyleSheet(QStringLiteral("color: %1;").arg(style.resolvedStatusError().name()));
        controls->addWidget(m_note);
        box->addWidget(m_pairControls);

        m_success = new QWidget(pairing);
        auto* successRow = new QHBoxLayout(m_success);
        successRow->setContentsMargins(0, 0, 0, 0);
        successRow->setSpacing(8);
        QLabel* seal = symbolLabel(QStringLiteral("checkmark.seal.fill"), m_success, 20);
        successRow->addWidget(seal, 0, Qt::AlignTop);
        m_successText = plainLabel({}, m_success);
        successRow->addWidget(m_successText, 1);
        box->addWidget(m_success);
        connect(m_door, &QComboBox::activated, this, [this](int index) {
            m_presenter->setDoor(index == 0 ? WiFiRemoteMode::smartphone : WiFiRemoteMode::computer);
        });
        connect(m_pair, &QPushButton::clicked, this, &WiFiPairingView::pair);
        // The sheet's default action: Return presses Pair wherever the focus is in the sheet.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), this);
            // Limits the keys to this view and its children, leaving Return alone in the rest of
            // the host window.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] {
                // A shortcut fires whatever the state of the button, so the test is made here. It
                // keeps Return from starting an attempt without an address or a second one while
                // the first is running.
                if (m_pair->isEnabled()) pair();
            });
            // Kept so that refresh() can switch the shortcuts off after a success.
            m_pairShortcuts << shortcut;
        }
    }
    column->addWidget(pairing);
    column->addStretch(1);
    PTPStyledFormModifier(style).apply(form);
}

// The returned flow can be ignored: its outcome comes back to the presenter, whose changed()
// signal leads to refresh().
void WiFiPairingView::pair() { m_presenter->pressPair(); }

void WiFiPairingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again. Running the opening a second time
    // could replace a name and password typed since with those of the paired camera.
    if (m_appeared) return;
    m_appeared = true;
    m_presenter->prepareOnAppear();
}

// These four ask isHidden(), not isVisible(), because a child counts as visible only once its
// window is on screen. isHidden() gives what refresh() decided, even before the sheet is shown.
bool WiFiPairingView::successRowShown() const { return !m_success->isHidden(); }
bool WiFiPairingView::venueSectionsShown() const { return !m_cameraSection->isHidden(); }
bool WiFiPairingView::cameraWiFiSectionShown() const { return !m_cameraWiFi->isHidden(); }
bool WiFiPairingView::permissionSectionShown() const { return !m_permission->isHidden(); }

// Can be called at any time and as often as needed: it only reads the presenter, and the signals
// wired to the combo boxes and text fields stay silent for changes made by code.
void WiFiPairingView::refresh()
{
    const WiFiPairingPresenter& p = *m_presenter;
    const bool pairing = p.isPairing();
    const bool venue = p.mode() == Mode::venue;

    const auto permission = p.permissionSection();
    // When there is no section to show, the texts inside are left as they were; they are set again
    // before the section reappears.
    m_permission->setVisible(permission.has_value());
    if (permission) {
        m_permissionSymbol->setPixmap(KivoUIKit::SymbolIcons::icon(permission->symbol).pixmap(16, 16));
        m_permissionTitle->setText(permission->title);
        m_permissionCaption->setText(permission->caption);
        m_permissionButton->setText(permission->button);
    }

    m_mode->setCurrentIndex(venue ? 0 : 1);
    m_mode->setEnabled(!pairing);
    m_modeFooter->setText(WiFiPairingPresenter::modeFooter(p.mode()));

    m_onCamera->setVisible(venue);
    m_cameraSection->setVisible(venue);
    showBusy(m_find, QStringLiteral("Find"), p.isDiscovering());
    m_find->setEnabled(p.findEnabled());
    const auto emptyNote = p.emptyListNote();
    m_emptyNote->setVisible(emptyNote.has_value());
    m_emptyNote->setText(emptyNote.value_or(QString()));
    rebuildCameraRows();
    const auto listNote = p.listNote();
    m_listNote->setVisible(listNote.has_value());
    m_listNote->setText(listNote.value_or(QString()));
    // Writing only on a difference matters while typing, since setText moves the cursor to the
    // end. After an edit the two are already equal and the field is untouched; after a camera is
    // chosen the presenter's text is empty and the field is cleared.
    if (m_address->text() != p.typedHost()) m_address->setText(p.typedHost());
    m_address->setEnabled(!pairing);

    m_cameraWiFi->setVisible(!venue);
    // The values differ when a scan result or the paired camera supplied the name, and the field
    // then takes it over.
    if (m_ssid->text() != p.apSSID()) m_ssid->setText(p.apSSID());
    m_ssid->setEnabled(!pairing);
    showBusy(m_scan, QStringLiteral("Scan"), p.isScanning());
    m_scan->setEnabled(p.scanEnabled());
    rebuildScanRows();
    if (m_password->text() != p.apPassphrase()) m_password->setText(p.apPassphrase());
    // Only the display changes; the field and the presenter hold the same password in either echo
    // mode.
    m_password->setEchoMode(p.showPassphrase() ? QLineEdit::Normal : QLineEdit::Password);
    m_password->setEnabled(!pairing);
    const QIcon eye = KivoUIKit::SymbolIcons::icon(p.showPassphrase() ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    m_reveal->setIcon(eye);
    // Without the icon theme's eye the button says what it does.
    m_reveal->setText(p.showPassphrase() ? QStringLiteral("Hide") : QStringLiteral("Show"));
    // A null icon would leave an empty button, so the text takes over in that case.
    m_reveal->setToolButtonStyle(eye.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    m_reveal->setToolTip(p.showPassphrase() ? QStringLiteral("Hide password") : QStringLiteral("Show password"));

    // The name is set by a successful attempt and not cleared afterwards, so the success row stays
    // for the rest of the view's life.
    const bool paired = p.pairedName().has_value();
    m_success->setVisible(paired);
    m_pairControls->setVisible(!paired);
    if (paired) m_successText->setText(p.successText());
    // After a success Return belongs to the host (its Done button, say).
    for (QShortcut* shortcut : m_pairShortcuts) shortcut->setEnabled(!paired);
    m_door->setCurrentIndex(p.door() == WiFiRemoteMode::smartphone ? 0 : 1);
    m_door->setEnabled(!pairing);
    showBusy(m_pair, QStringLiteral("Pair"), pairing);
    // Covers more than a running attempt: on the venue network Pair also stays disabled until a
    // camera is chosen or an address typed.
    m_pair->setEnabled(p.pairEnabled());
    m_progress->setVisible(pairing);
    m_progress->setText(pairing ? p.progressText() : QString());
    // The note lies inside the pair controls, so it disappears with them on success even if one is
    // still set.
    m_note->setVisible(p.pairingNote().has_value());
    m_note->setText(p.pairingNote().value_or(QString()));
}

void WiFiPairingView::rebuildCameraRows()
{
    const QList<WiFiPairingPresenter::CameraRow> rows = m_presenter->cameraRows();
    const bool pairing = m_presenter->isPairing();
    // Done before the comparison below, because a running attempt is not part of the row data.
    // When an attempt starts the rows are usually unchanged, and after the early return they would
    // otherwise remain clickable.
    for (QPushButton* button : m_cameraRows) button->setEnabled(!pairing);
    // Typing a password leaves the rows equal, and the existing buttons stay. Choosing another
    // camera flips the selected flag of two rows, the lists differ, and all rows are made again.
    if (rows == m_shownRows) return;
    m_shownRows = rows;
    qDeleteAll(m_cameraRows);
    m_cameraRows.clear();
    const PTPViewStyle style = ptpViewStyle(this);
    // Has the same order and length as the rows, which come from the same list with nothing
    // changing it in between, so one index serves both.
    const QList<KivoPTPKit::DiscoveredWiFiCamera> cameras = m_presenter->discovered();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const WiFiPairingPresenter::CameraRow& row = rows[i];
        QPushButton* button = rowButton(m_cameraSection);
        auto* line = static_cast<QHBoxLayout*>(button->layout());
        line->addWidget(selectionMark(row.selected, style, button));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(plainLabel(row.title, button));
        QLabel* subtitle = plainCaption(button);
        subtitle->setText(row.subtitle);
        // Without this the caption would swallow clicks on the second line of the row.
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        if (row.paired) {
            QLabel* mark = plainCaption(button);
            mark->setText(QStringLiteral("paired"));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(mark);
        }
        // Takes the height of the filled layout, as the button's own hint knows nothing of the two
        // lines of text.
        button->setMinimumHeight(line->sizeHint().height());
        // A row created while an attempt is running must start disabled; the loop at the top
        // reached only the previous buttons.
        button->setEnabled(!pairing);
        // The handler keeps its own copy of the camera, because a later search replaces the
        // presenter's list while this button may still exist.
        const KivoPTPKit::DiscoveredWiFiCamera camera = cameras.at(i);
        connect(button, &QPushButton::clicked, this, [this, camera] { m_presenter->choose(camera); });
        m_cameraRowsBox->addWidget(button);
        m_cameraRows << button;
    }
}

void WiFiPairingView::rebuildScanRows()
{
    const auto rows = m_presenter->scanRows();
    // The selected flag is part of the comparison, so typing a name that matches a scanned network
    // is enough to move the mark to its row.
    if (rows == m_shownScanRows) return;
    m_shownScanRows = rows;
    qDeleteAll(m_scanRows);
    m_scanRows.clear();
    const PTPViewStyle style = ptpViewStyle(this);
    for (const auto& [name, selected] : rows) {
        QPushButton* button = rowButton(m_cameraWiFi);
        auto* line = static_cast<QHBoxLayout*>(button->layout());
        line->addWidget(selectionMark(selected, style, button));
        line->addWidget(plainLabel(name, button), 1);
        button->setMinimumHeight(line->sizeHint().height());
        // The name is captured by value since the local list ends with this function. A click only
        // fills in the name; joining waits for Pair.
        connect(button, &QPushButton::clicked, this, [this, name] { m_presenter->setApSSID(name); });
        m_scanRowsBox->addWidget(button);
        m_scanRows << button;
    }
}

} // namespace KivoPTPUIKit
