/*
 * Keeps a form and the stored user defaults in step through one loop: a control writes its key,
 * the observers call refresh(), and refresh() copies the stored values back into the widgets with
 * their signals blocked. The constructor lays out the groups first, connects the signals next and
 * loads the values last, so filling the form stores nothing. Picking a mini size or forcing the
 * corner also acts on the open panel at once. Forgetting the paired camera goes through a dialog
 * that answers later by callback. registerPanelPieces() hands the tab and the Canon Wi-Fi helpers
 * to the host panel.
 */
#include "KivoPtpCamera/Panel/MorePrefsTab.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/NavigationStack.h"
#include "KivoPTPUIKit/WiFiCameraPairingSection.h"
#include "KivoPTPUIKit/WiFiPairingContextMenu.h"
#include "KivoPTPUIKit/WiFiPipe.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "KivoPtpCamera/Panel/WiFiPairingPanel.h"
#include "KivoPtpCamera/WindowSizeMode.h"
#include "Platform/UserDefaults.h"

#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPtpCamera {

using KivoPTPKit::CameraVendor;

namespace {

// Applies only while no dismiss time is stored; a stored number takes precedence in seconds().
constexpr double defaultSeconds = 3.0;
constexpr double minimumSeconds = 1.0;
constexpr double maximumSeconds = 10.0;
constexpr double secondsStep = 0.5;

// The layout belongs to the box, so callers reach it again through layout() and can rely on it
// being a QVBoxLayout.
QGroupBox* formSection(const QString& header, QWidget* parent)
{
    auto* box = new QGroupBox(header, parent);
    new QVBoxLayout(box);
    return box;
}

// Goes by the vendor picked in the router, not by the camera that is connected. A selection that
// names no single vendor gives no reason, so the Wi-Fi section is not held.
std::optional<QString> heldReasonFor(const CameraSession& session)
{
    const auto vendor = KivoPTPKit::CameraVendorSelections::vendor(session.router().selection());
    return vendor ? MorePrefsTab::wifiHeldReason(*vendor) : std::nullopt;
}

} // namespace

// --- Rules ---

std::optional<QString> MorePrefsTab::wifiHeldReason(CameraVendor vendor)
{
    if (vendor == CameraVendor::canon) return std::nullopt;
    return QStringLiteral("Held — ") + KivoPTPKit::CameraVendors::displayName(vendor) + QStringLiteral(" selected");
}

double MorePrefsTab::steppedSeconds(double value, int direction)
{
    // The limits also pull in values off the half-second grid: 9.8 stepped up gives 10, and 1.2
    // stepped down gives 1. A direction of 0 counts as down.
    return direction > 0 ? std::min(value + secondsStep, maximumSeconds) : std::max(value - secondsStep, minimumSeconds);
}

// The shortest form drops trailing zeros, so 3.0 reads "3". refresh() compares the field's text
// with this exact format.
QString MorePrefsTab::secondsText(double seconds) { return QLocale().toString(seconds, 'f', QLocale::FloatingPointShortest); }

QString forgetWiFiCameraMessage(bool connectedOverWiFi)
{
    QString message = QStringLiteral("The app goes back to USB only.");
    if (connectedOverWiFi) message += QStringLiteral(" It is connected over Wi-Fi now and will be disconnected.");
    return message + QStringLiteral(" To use Wi-Fi again, pair the camera again.");
}

// --- Forget confirmation ---

void confirmForgetWiFiCamera(CameraSession& session)
{
    // Both entry points end in the same dialog; this one fills in the application-wide controller
    // and presenter.
    confirmForgetWiFiCamera(session, KivoPTPKit::WiFiPairingController::shared(), PanelHostPresenter::shared());
}

void confirmForgetWiFiCamera(CameraSession& session, KivoPTPKit::WiFiPairingController& pairing,
                             PanelHostPresenter& presenter)
{
    const auto camera = pairing.pairedCamera();
    if (!camera) return;
    // The warning about disconnecting needs both conditions: Canon must be the active vendor, and
    // the pairing controller must report a Wi-Fi link.
    const bool connected = session.router().activeVendor() == CameraVendor::canon && pairing.isConnectedOverWiFi();
    // The answer arrives after this function has returned, so the callback holds a guarded pointer
    // and does nothing if the controller is gone by then.
    QPointer<KivoPTPKit::WiFiPairingController> controller(&pairing);
    presenter.confirm(QStringLiteral("Forget ") + camera->displayName() + QStringLiteral("?"),
                      forgetWiFiCameraMessage(connected), QStringLiteral("Forget"), true, [controller](bool forget) {
                          if (forget && controller) controller->forget();
                      });
}

// --- The Wi-Fi section ---

KivoPTPUIKit::WiFiCameraPairingSection* MorePrefsTab::wifiPairingSection(CameraSession& session,
                                                                         KivoPTPKit::WiFiPairingController& pairing,
                                                                         KivoPTPKit::CanonCameraManager& canon, QWidget* parent)
{
    // The callbacks keep a plain pointer to the session, which must therefore outlive the section.
    // The controller is held through a guarded pointer instead.
    CameraSession* hub = &session;
    QPointer<KivoPTPKit::WiFiPairingController> controller(&pairing);
    auto* section = new KivoPTPUIKit::WiFiCameraPairingSection(
        pairing, canon, heldReasonFor(session), [] { openWiFiPairingPanel(); },
        [hub, controller] {
            if (controller) confirmForgetWiFiCamera(*hub, *controller, PanelHostPresenter::shared());
        },
        parent);
    // The held reason follows the vendor pick.
    QObject::connect(&session.router(), &KivoPTPKit::CameraVendorRouter::selectionChanged, section,
                     [section, hub] { section->setHeldReason(heldReasonFor(*hub)); });
    return section;
}

// --- The tab ---

MorePrefsTab::MorePrefsTab(CameraSession& session, KivoPTPKit::WiFiPairingController& pairing,
                           KivoPTPKit::CanonCameraManager& canon, QWidget* parent)
    : QWidget(parent), m_session(session), m_defaults(session.defaults())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scrolling form is the root page of the stack; pages opened from the Wi-Fi section cover
    // it inside the tab.
    m_navigation = new KivoPTPUIKit::NavigationStack(scroll, this);
    outer->addWidget(m_navigation);
    auto* form = new QWidget(scroll);
    // Every control of the form in the small size.
    QFont small = form->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    form->setFont(small);
    // QScrollArea expects the form to have its layout before setWidget() is called, so the column
    // is created first and filled afterwards.
    auto* column = new QVBoxLayout(form);
    scroll->setWidget(form);

    QGroupBox* startup = formSection(QStringLiteral("Startup"), form);
    m_alwaysStartInMini = new QCheckBox(QStringLiteral("Always start app with mini window"), startup);
    m_activateAtStartup = new QCheckBox(QStringLiteral("Activate app at startup"), startup);
    startup->layout()->addWidget(m_alwaysStartInMini);
    startup->layout()->addWidget(m_activateAtStartup);
    column->addWidget(startup);

    QGroupBox* notifications = formSection(QStringLiteral("Notifications"), form);
    m_showNotification = new QCheckBox(QStringLiteral("Show user notification"), notifications);
    notifications->layout()->addWidget(m_showNotification);
    // The label, field and arrows are all children of this one row, so refresh() can switch them
    // on or off with a single call.
    m_secondsRow = new QWidget(notifications);
    auto* secondsLine = new QHBoxLayout(m_secondsRow);
    secondsLine->setContentsMargins(0, 0, 0, 0);
    secondsLine->addWidget(new QLabel(QStringLiteral("Auto-dismiss after"), m_secondsRow));
    secondsLine->addStretch(1);
    auto* control = new QHBoxLayout;
    control->setSpacing(6);
    m_seconds = new QLineEdit(m_secondsRow);
    m_seconds->setAccessibleName(QStringLiteral("seconds"));
    m_seconds->setFixedWidth(56);
    m_seconds->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    control->addWidget(m_seconds);
    auto* stepper = new QVBoxLayout;
    stepper->setSpacing(0);
    m_stepUp = new QToolButton(m_secondsRow);
    m_stepUp->setArrowType(Qt::UpArrow);
    m_stepDown = new QToolButton(m_secondsRow);
    m_stepDown->setArrowType(Qt::DownArrow);
    // The order of the list puts the up arrow above the down arrow; at 11 pixels each they stand
    // 22 pixels high beside the field.
    for (QToolButton* button : {m_stepUp, m_stepDown}) {
        button->setFixedSize(18, 11);
        stepper->addWidget(button);
    }
    control->addWidget(new QLabel(QStringLiteral("sec"), m_secondsRow));
    control->addLayout(stepper);
    secondsLine->addLayout(control);
    notifications->layout()->addWidget(m_secondsRow);
    column->addWidget(notifications);

    m_wifiSection = wifiPairingSection(session, pairing, canon, form);
    column->addWidget(m_wifiSection);

    QGroupBox* window = formSection(QStringLiteral("Window"), form);
    m_forceBottomRight = new QCheckBox(QStringLiteral("Force window to bottom right always"), window);
    window->layout()->addWidget(m_forceBottomRight);
    auto* miniLine = new QHBoxLayout;
    miniLine->addWidget(new QLabel(QStringLiteral("Mini panel size"), window));
    miniLine->addStretch(1);
    m_miniSize = new QComboBox(window);
    // Each entry carries its raw value as item data. That value is what gets stored and looked up,
    // so titles and their order can change without touching saved preferences. Filling happens
    // before the signal is connected, because the first added item already changes the current
    // index.
    for (MiniSizePreset preset : MiniSizePresets::allCases) {
        m_miniSize->addItem(MiniSizePresets::title(preset), MiniSizePresets::rawValue(preset));
    }
    miniLine->addWidget(m_miniSize);
    // QLayout itself has no addLayout(); the cast holds because formSection() gives each box a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(window->layout())->addLayout(miniLine);
    column->addWidget(window);
    // Takes up the spare height so that the groups stay together at the top.
    column->addStretch(1);

    // The key is captured by value because the inner lambda lives on after this call.
    const auto bindToggle = [this](QCheckBox* toggle, const QString& key) {
        connect(toggle, &QCheckBox::toggled, this, [this, key](bool on) { m_defaults.set(key, on); });
    };
    bindToggle(m_alwaysStartInMini, keyAlwaysStartInMini);
    bindToggle(m_activateAtStartup, keyActivateAtStartup);
    bindToggle(m_showNotification, keyShowNotification);
    bindToggle(m_forceBottomRight, keyForceBottomRight);
    // Connected after bindToggle(), so the preference is already stored when the panel moves. A
    // change made elsewhere reaches the box through refresh() with signals blocked and does not
    // move the panel from here.
    connect(m_forceBottomRight, &QCheckBox::toggled, this, [](bool on) {
        // Only turning it on moves the panel; turning it off leaves the panel where it is.
        if (on && FloatingHostPanel::current()) FloatingHostPanel::current()->forceBottomRight();
    });
    // The text is read in the user's locale, so "3,5" is valid where the comma is the decimal
    // sign. Text that is no number is thrown away and the stored value comes back.
    connect(m_seconds, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double typed = QLocale().toDouble(m_seconds->text().trimmed(), &ok);
        if (ok) setSeconds(typed);
        else refresh();
    });
    // Each click starts from the stored value, not from the text in the field.
    connect(m_stepUp, &QToolButton::clicked, this, [this] { setSeconds(steppedSeconds(seconds(), +1)); });
    connect(m_stepDown, &QToolButton::clicked, this, [this] { setSeconds(steppedSeconds(seconds(), -1)); });
    connect(m_miniSize, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString raw = m_miniSize->itemData(index).toString();
        // The choice is stored even when the panel is in full form; applyMiniSize() then decides
        // whether anything changes now.
        m_defaults.set(keyMiniSize, raw);
        applyMiniSize(raw);
    });
    for (const QString& key : {keyAlwaysStartInMini, keyActivateAtStartup, keyShowNotification, keyNotificationSeconds,
                               keyForceBottomRight, keyMiniSize}) {
        // Any of the six keys triggers a full refresh, so the dependent parts, such as the seconds
        // row and the arrows, are worked out again too.
        m_defaults.observe(key, this, [this] { refresh(); });
    }
    refresh();
}

bool MorePrefsTab::flag(const QString& key, bool fallback) const
{
    // Asking for the object first tells a stored false from a key that was never set; only the
    // latter takes the fallback.
    return m_defaults.object(key).isValid() ? m_defaults.boolean(key) : fallback;
}

double MorePrefsTab::seconds() const
{
    return m_defaults.object(keyNotificationSeconds).isValid() ? m_defaults.doubleValue(keyNotificationSeconds)
                                                               : defaultSeconds;
}

void MorePrefsTab::setSeconds(double value)
{
    m_defaults.set(keyNotificationSeconds, value);
    // Refreshing directly tidies the field even if the number is unchanged: "3.50" typed over a
    // stored 3.5 becomes "3.5".
    refresh();
}

void MorePrefsTab::refresh()
{
    // Without the blockers, setting a box would fire its toggled handler, write the key and come
    // back here, and mere defaults would be saved as if the user had chosen them. They last until
    // the function returns. The seconds field needs none, as setText() does not emit
    // editingFinished.
    const QSignalBlocker blockers[] = {QSignalBlocker(m_alwaysStartInMini), QSignalBlocker(m_activateAtStartup),
                                       QSignalBlocker(m_showNotification), QSignalBlocker(m_forceBottomRight),
                                       QSignalBlocker(m_miniSize)};
    m_alwaysStartInMini->setChecked(flag(keyAlwaysStartInMini, true));
    m_activateAtStartup->setChecked(flag(keyActivateAtStartup, false));
    m_showNotification->setChecked(flag(keyShowNotification, true));
    m_forceBottomRight->setChecked(flag(keyForceBottomRight, false));
    // The field and stepper keep their value while notifications are off.
    m_secondsRow->setEnabled(m_showNotification->isChecked());
    const double value = seconds();
    // setText() moves the cursor to the end, so a focused field that already shows the value is
    // left alone.
    if (!m_seconds->hasFocus() || m_seconds->text() != secondsText(value)) m_seconds->setText(secondsText(value));
    m_stepUp->setEnabled(value < maximumSeconds);
    m_stepDown->setEnabled(value > minimumSeconds);
    const QString raw = m_defaults.string(keyMiniSize);
    // An unset key selects the "default" entry. A stored value that matches no entry gives -1,
    // which leaves the picker without a selection.
    const int index = m_miniSize->findData(raw.isEmpty() ? QStringLiteral("default") : raw);
    m_miniSize->setCurrentIndex(index);
}

void MorePrefsTab::applyMiniSize(const QString& raw)
{
    const WindowSizeMode current = m_session.windowSizeMode();
    // The full panel must not shrink because a preference was edited.
    if (current == WindowSizeMode::full) return;
    const auto preset = MiniSizePresets::fromRawValue(raw);
    if (!preset) return;
    const WindowSizeMode mode = MiniSizePresets::windowSizeMode(*preset);
    // Skipping an equal mode avoids a needless mode change on the session.
    if (mode != current) m_session.setWindowSizeMode(mode);
}

void MorePrefsTab::registerPanelPieces()
{
    auto& extensions = PanelExtensions::shared();
    // Each slot is filled only while empty, so a piece registered earlier stays and a second call
    // changes nothing.
    if (!extensions.morePrefsTab) {
        extensions.morePrefsTab = [](CameraSession& session, QWidget* parent) -> QWidget* {
            return new MorePrefsTab(session, KivoPTPKit::WiFiPairingController::shared(),
                                    KivoPTPKit::CanonCameraManager::shared(), parent);
        };
    }
    if (!extensions.vendorPickerContextMenu) {
        extensions.vendorPickerContextMenu = [](QMenu* menu, CameraSession& session) {
            // The menu's action runs after this function has returned, so it captures the
            // session's address rather than the local reference.
            CameraSession* hub = &session;
            new KivoPTPUIKit::WiFiPairingContextMenu(
                KivoPTPKit::WiFiPairingController::shared(), [] { openWiFiPairingPanel(); },
                [hub] { confirmForgetWiFiCamera(*hub); }, menu);
        };
    }
    if (!extensions.canonWiFiPipeSymbol) {
        // The engine is looked up at each call, not at registration.
        extensions.canonWiFiPipeSymbol = [] { return KivoPTPUIKit::WiFiPipe::symbol(KivoPTPKit::CanonCameraManager::shared()); };
    }
    if (!extensions.observeCanonEngine) {
        extensions.observeCanonEngine = [](QObject* context, std::function<void()> handler) {
            KivoPTPUIKit::WiFiPipe::observe(KivoPTPKit::CanonCameraManager::shared(), context, std::move(handler));
        };
    }
}

} // namespace KivoPtpCamera
