/*
 * Shows which camera engine is in use, lets the operator choose one, and hosts the settings screen
 * for the active engine. The vendor section keeps no copy of the camera state: router and engine
 * signals lead to a refresh that asks the static rules for title, subtitle, dot and Wi-Fi mark
 * again. A pick in the menu goes to the router, whose change signals then update the section and
 * make the tab replace its screen. Bench windows and the Canon extras come from hooks in
 * PanelExtensions, which may be unset.
 */
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoUIKit/FileManager.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "Platform/UserDefaults.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPtpCamera {

using KivoPTPKit::CameraVendor;
using KivoPTPKit::CameraVendorRouter;
using KivoPTPKit::CameraVendorSelection;
using KivoPTPKit::PTPConnectionState;
using Rules = CameraVendorSection::Rules;

// --- Rules ---

QList<CameraVendorSection::VendorEntry> Rules::entries(const CameraVendorRouter& router)
{
    // Lists the vendors in the order of allCases and leaves out those without an engine, because
    // engine() is asked for a reference. The entries borrow the engine pointers; they own nothing.
    QList<VendorEntry> out;
    for (CameraVendor vendor : KivoPTPKit::CameraVendors::allCases) {
        if (!router.hasEngine(vendor)) continue;
        const QString title = vendor == CameraVendor::sony ? QStringLiteral("Sony (beta)")
                                                           : KivoPTPKit::CameraVendors::displayName(vendor);
        out.append(VendorEntry{vendor, title, &router.engine(vendor).camera()});
    }
    return out;
}

std::optional<CameraVendorSection::VendorEntry> Rules::currentEntry(const CameraVendorRouter& router)
{
    // A selection that names a vendor wins over the active one: with Canon selected while Nikon is
    // still active, the Canon entry is shown. A selection that names none, such as Automatic,
    // falls back to the active vendor.
    const CameraVendor shown =
        KivoPTPKit::CameraVendorSelections::vendor(router.selection()).value_or(router.activeVendor());
    for (const VendorEntry& entry : entries(router)) {
        if (entry.vendor == shown) return entry;
    }
    // The vendor to show has no engine here. Callers must handle this case; the title then reads
    // "Camera", the subtitle is empty and the dot grey.
    return std::nullopt;
}

QString Rules::titleLine(const CameraVendorRouter& router)
{
    if (router.selection() == CameraVendorSelection::automatic) return QStringLiteral("Automatic");
    const auto entry = currentEntry(router);
    return entry ? entry->title : QStringLiteral("Camera");
}

QString Rules::subtitle(const CameraVendorRouter& router)
{
    const auto entry = currentEntry(router);
    // With a fixed vendor the line is the same status text as that vendor's menu row, or empty
    // when the vendor has no engine.
    if (router.selection() != CameraVendorSelection::automatic) return entry ? statusDetail(router, *entry) : QString();
    const auto* manager = router.manager();
    // Under Automatic the text comes from the router's manager, and the entry lends its title when
    // the camera has no name. A camera named A with save trouble T gives "Connected — A — T"; a
    // nameless Nikon without trouble gives "Connected — " and the Nikon title.
    if (manager && manager->connectionState().isConnected() && entry) {
        const QString name = manager->cameraName();
        QString line = QStringLiteral("Connected — ") + (name.isEmpty() ? entry->title : name);
        if (const auto trouble = KivoPTPUIKit::CameraBannerView::saveTrouble(manager)) line += QStringLiteral(" — ") + *trouble;
        return line;
    }
    return QStringLiteral("Waiting for a camera");
}

QString Rules::statusDetail(const CameraVendorRouter& router, const VendorEntry& entry)
{
    // The order of the checks decides the text. A connected engine reports its camera even if
    // another vendor is selected; after that come the two standby reasons, and the engine's own
    // search or error state is told last.
    const PTPConnectionState state = entry.engine->connectionState();
    if (state.isConnected()) {
        const QString name = entry.engine->cameraName();
        const QString line = name.isEmpty() ? QStringLiteral("Connected") : name;
        const auto trouble = KivoPTPUIKit::CameraBannerView::saveTrouble(entry.engine);
        return trouble ? line + QStringLiteral(" — ") + *trouble : line;
    }
    const auto selected = KivoPTPKit::CameraVendorSelections::vendor(router.selection());
    // Another vendor was picked by hand: with Canon selected, the Nikon row reads "Standby — Canon
    // selected", using the vendors' display names.
    if (selected && *selected != entry.vendor) {
        return QStringLiteral("Standby — ") + KivoPTPKit::CameraVendors::displayName(*selected) +
               QStringLiteral(" selected");
    }
    // Reached when no other vendor is selected by hand, for instance under Automatic. A held
    // engine names the active vendor as the one in use, instead of showing its own state.
    if (router.heldVendors().count(entry.vendor)) {
        return QStringLiteral("Standby — ") + KivoPTPKit::CameraVendors::displayName(router.activeVendor()) +
               QStringLiteral(" in use");
    }
    switch (state.kind()) {
    case PTPConnectionState::Kind::disconnected: return QStringLiteral("Not searching");
    case PTPConnectionState::Kind::searching: return QStringLiteral("No camera detected");
    case PTPConnectionState::Kind::connecting: return QStringLiteral("Connecting…");
    case PTPConnectionState::Kind::error: return state.errorMessage();
    // Connected was answered at the top; the case is listed so that the switch names this kind
    // too.
    case PTPConnectionState::Kind::connected: break;
    }
    return {};
}

CameraVendorSection::Dot Rules::dot(const CameraVendorRouter& router)
{
    const bool automatic = router.selection() == CameraVendorSelection::automatic;
    const bool managerConnected = router.manager() && router.manager()->connectionState().isConnected();
    // Matches the subtitle "Waiting for a camera": under Automatic, the dot stays grey until the
    // manager is connected, even while an engine is connecting or reports an error.
    if (automatic && !managerConnected) return Dot::grey;
    const auto entry = currentEntry(router);
    if (!entry) return Dot::grey;
    // Save trouble is tested before the connection state, so a connected camera whose photos are
    // not being saved shows red and not green.
    if (KivoPTPUIKit::CameraBannerView::saveTrouble(entry->engine)) return Dot::red;
    switch (entry->engine->connectionState().kind()) {
    case PTPConnectionState::Kind::connecting: return Dot::yellow;
    case PTPConnectionState::Kind::connected: return Dot::green;
    case PTPConnectionState::Kind::error: return Dot::red;
    case PTPConnectionState::Kind::disconnected:
    case PTPConnectionState::Kind::searching: break;
    }
    return Dot::grey;
}

std::optional<QString> Rules::wifiMark(const CameraVendorRouter& router, const std::optional<QString>& canonPipeSymbol)
{
    const auto entry = currentEntry(router);
    // The mark needs Canon as both the shown and the active vendor, and a connected manager. With
    // Canon selected but Nikon still active, the manager's connection says nothing about Canon, so
    // there is no mark.
    if (!entry || entry->vendor != CameraVendor::canon || !router.manager() ||
        !router.manager()->connectionState().isConnected() ||
        router.activeVendor() != CameraVendor::canon) {
        return std::nullopt;
    }
    return canonPipeSymbol;
}

QString Rules::itemText(const QString& title, const QString& detail) { return title + QStringLiteral(" — ") + detail; }

// --- The vendor section ---

QColor CameraVendorSection::color(Dot dot)
{
    switch (dot) {
    case Dot::yellow: return QColor(0xff, 0xd6, 0x0a);
    case Dot::green: return QColor(0x30, 0xd1, 0x58);
    case Dot::red: return QColor(0xff, 0x45, 0x3a);
    case Dot::grey: break;
    }
    // Grey is drawn half transparent. It sits after the switch so that the function returns a
    // colour on every path.
    QColor grey(Qt::gray);
    grey.setAlphaF(0.5);
    return grey;
}

CameraVendorSection::CameraVendorSection(CameraSession& session, QWidget* parent) : QWidget(parent), m_session(session)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto* header = new QLabel(QStringLiteral("Camera"), this);
    header->setFont(KivoPTPUIKit::sizedFont(font(), 11));
    QPalette secondary = header->palette();
    secondary.setColor(QPalette::WindowText, KivoPTPUIKit::secondaryTextColor(palette()));
    header->setPalette(secondary);
    header->setContentsMargins(12, 0, 12, 0);
    column->addWidget(header);

    m_picker = new QToolButton(this);
    m_picker->setPopupMode(QToolButton::InstantPopup);
    m_picker->setToolTip(QStringLiteral("Choose which camera the app uses"));
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button's own border and menu arrow are replaced, since the labels, the dot and the
    // chevron laid out on top of it draw its content.
    m_picker->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid palette(highlight); border-radius: 8px; padding: 0px;"
        " background: rgba(48,140,255,31); } QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* label = new QHBoxLayout(m_picker);
    label->setContentsMargins(10, 6, 10, 6);
    label->setSpacing(8);
    m_dot = new KivoPTPUIKit::StatusDot(8, m_picker);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new QLabel(m_picker);
    m_title->setTextFormat(Qt::PlainText);   // names the camera
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle = new KivoPTPUIKit::ElidedLabel(m_picker);
    m_subtitle->setFont(KivoPTPUIKit::sizedFont(font(), 10));
    m_subtitle->setTextColor(KivoPTPUIKit::secondaryTextColor(palette()));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* chevron = new QLabel(m_picker);
    chevron->setPixmap(KivoUIKit::SymbolIcons::icon(QStringLiteral("chevron.up.chevron.down")).pixmap(11, 11));
    // These parts cover the button. Without this attribute they would be the targets of the mouse,
    // and a click on the text might not open the menu or show the pressed state.
    for (QWidget* part : std::initializer_list<QWidget*>{m_dot, m_title, m_subtitle, chevron}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label->addWidget(m_dot, 0, Qt::AlignVCenter);
    label->addLayout(texts, 1);
    label->addWidget(chevron, 0, Qt::AlignVCenter);
    // QToolButton computes its size hint from its own text and icon, not from a layout placed on
    // it, so the height is set by hand. The 14 covers the margins of 6 above and below, the
    // spacing of 1 between the lines, and 1 to spare: labels 17 and 13 high give 44.
    m_picker->setMinimumHeight(m_title->sizeHint().height() + m_subtitle->sizeHint().height() + 14);
    m_menu = new QMenu(m_picker);
    m_picker->setMenu(m_menu);
    m_picker->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_picker, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The hook is looked up at each request, so one set after construction still works.
        // Without it a right click does nothing.
        const auto& fill = PanelExtensions::shared().vendorPickerContextMenu;
        if (!fill) return;
        // popup() returns at once, so the menu has to outlive this function; it lives on the heap
        // and deletes itself when it closes.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fill(menu, m_session);
        menu->popup(m_picker->mapToGlobal(at));
    });
    // The rows carry live status text. Building them just before the menu opens means that a
    // closed menu need not be kept current.
    connect(m_menu, &QMenu::aboutToShow, this, &CameraVendorSection::rebuildMenu);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(12, 0, 12, 0);
    pickerRow->addWidget(m_picker);
    column->addLayout(pickerRow);

    auto& router = m_session.router();
    // The four signals share one signature, which lets the loop treat them alike. refresh reads
    // everything again, so several arriving for one switch do no harm.
    for (auto signal : {&CameraVendorRouter::selectionChanged, &CameraVendorRouter::activeVendorChanged,
                        &CameraVendorRouter::heldVendorsChanged, &CameraVendorRouter::managerChanged}) {
        connect(&router, signal, this, &CameraVendorSection::refresh);
    }
    observeEngines();
    if (const auto& observe = PanelExtensions::shared().observeCanonEngine) observe(this, [this] { refresh(); });
    // Fills the menu once up front, so that menu() already holds the choices before it has ever
    // been opened.
    rebuildMenu();
    refresh();
}

void CameraVendorSection::observeEngines()
{
    // Follows every engine in the list, not just the active one, because a standby engine's state
    // appears in its menu row. Runs once, from the constructor; a second run would double the
    // connections.
    for (const VendorEntry& entry : Rules::entries(m_session.router())) {
        connect(entry.engine, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this, &CameraVendorSection::refresh);
        connect(entry.engine, &KivoPTPKit::PTPCameraManaging::cameraNameChanged, this, &CameraVendorSection::refresh);
        connect(entry.engine, &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, this, &CameraVendorSection::refresh);
        connect(entry.engine, &KivoPTPKit::PTPCameraManaging::shootingRefusalChanged, this, &CameraVendorSection::refresh);
    }
}

void CameraVendorSection::refresh()
{
    const auto& router = m_session.router();
    m_title->setText(Rules::titleLine(router));
    const QString subtitle = Rules::subtitle(router);
    // The count and its reason stay readable: the camera's name before them gives way.
    QString kept;
    // Finds the trouble text by comparing it with the end of the finished subtitle, which works
    // for both the Automatic and the fixed-vendor wording. In "Connected — A — T" the part T is
    // kept whole and A is shortened. Without a match the kept tail is empty.
    for (const VendorEntry& entry : Rules::entries(router)) {
        const auto trouble = KivoPTPUIKit::CameraBannerView::saveTrouble(entry.engine);
        if (trouble && subtitle.endsWith(*trouble)) kept = *trouble;
    }
    m_subtitle->setKeptTail(kept);
    m_subtitle->setText(subtitle);
    const auto& pipe = PanelExtensions::shared().canonWiFiPipeSymbol;
    // The hook's answer is just a candidate; the rule decides whether it is shown. A null icon
    // removes an earlier mark.
    const auto mark = Rules::wifiMark(router, pipe ? pipe() : std::nullopt);
    m_subtitle->setTrailingIcon(mark ? KivoUIKit::SymbolIcons::icon(*mark) : QIcon());
    m_dot->setColor(color(Rules::dot(router)));
    // An open menu is rebuilt in place so its rows follow the cameras; a closed one waits for
    // aboutToShow.
    if (m_menu->isVisible()) rebuildMenu();
}

void CameraVendorSection::rebuildMenu()
{
    // The menu owns its actions, so clear() deletes them together with their connections, and
    // rebuilding does not pile up handlers.
    m_menu->clear();
    auto& router = m_session.router();
    // Adds one row, with a checkmark when it is the router's current selection. This helper
    // captures by reference because it is used within this call alone; the triggered handler lives
    // on, so it copies the selection.
    const auto add = [&](const QString& text, CameraVendorSelection selection) {
        QAction* action = m_menu->addAction(text);
        if (router.selection() == selection) action->setIcon(KivoUIKit::SymbolIcons::icon(QStringLiteral("checkmark")));
        action->setData(KivoPTPKit::CameraVendorSelections::rawValue(selection));
        // The router stores and applies the pick, also when it is the current one.
        connect(action, &QAction::triggered, this, [this, selection] { m_session.router().select(selection); });
    };
    add(Rules::itemText(QStringLiteral("Automatic"), QStringLiteral("Follow whichever camera is plugged in")),
        CameraVendorSelection::automatic);
    m_menu->addSeparator();
    for (const VendorEntry& entry : Rules::entries(router)) {
        add(Rules::itemText(entry.title, Rules::statusDetail(router, entry)),
            KivoPTPKit::CameraVendorSelections::from(entry.vendor));
    }
}

QString CameraVendorSection::shownTitle() const { return m_title->text(); }
QString CameraVendorSection::shownSubtitle() const { return m_subtitle->text(); }
QString CameraVendorSection::drawnSubtitle() const { return m_subtitle->shownText(); }
QColor CameraVendorSection::dotColor() const { return m_dot->color(); }
bool CameraVendorSection::showsWiFiMark() const { return m_subtitle->hasTrailingIcon(); }

// --- The tab ---

CameraSettingsTab::CameraSettingsTab(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_session(session), m_defaults(defaults)
{
    // Dialogs asked for from within the tab go through the panel's shared presenter. It is set
    // before the section and the screen are created.
    KivoPTPUIKit::setPtpHostPresenter(this, &PanelHostPresenter::shared());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_vendorSection = new CameraVendorSection(session, this);
    column->addWidget(m_vendorSection);
    column->addSpacing(8);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    // One vendor switch can raise both signals. The check at the top of rebuildScreen turns the
    // second into a no-op.
    connect(&session.router(), &CameraVendorRouter::activeVendorChanged, this, &CameraSettingsTab::rebuildScreen);
    connect(&session.router(), &CameraVendorRouter::managerChanged, this, &CameraSettingsTab::rebuildScreen);
    rebuildScreen();
}

void CameraSettingsTab::rebuildScreen()
{
    auto& router = m_session.router();
    // Both vendor and manager must match to keep the screen. Keeping it preserves what the
    // operator has open in it, such as the scroll position.
    if (m_screen && m_screenVendor == router.activeVendor() && m_screen->manager() == router.manager()) return;
    // Deleting at once takes the old screen out of the layout before the new one is added. The
    // QPointer becomes null, so screen() answers nullptr if the router has no manager; deleting a
    // null pointer is harmless.
    delete m_screen.data();
    if (!router.manager()) return;

    KivoPTPUIKit::PTPCameraSettingsScreen::Inputs inputs;
    inputs.manager = router.manager();
    inputs.onDiagnose = [](KivoPTPKit::PTPCameraManaging&) { openDiagnosePanel(); };
    inputs.onDiagnoseNikon = [](KivoPTPKit::PTPCameraManaging& nikon) { openNikonBenchPanel(nikon); };
    inputs.nikonDiagnoseAlwaysVisible = false;
    // The three functions below capture this pointer and not the tab, so the defaults must outlive
    // the screen. They read, write and observe the same key, which lets the screen follow a change
    // made elsewhere.
    Platform::UserDefaults* defaults = &m_defaults;
    inputs.allowRawFormat = KivoPTPUIKit::PTPCameraSettingsScreen::BoolBinding{
        [defaults] { return defaults->boolean(keyAllowRawFormat); },
        [defaults](bool value) { defaults->set(keyAllowRawFormat, value); },
        [defaults](QObject* context, std::function<void()> handler) {
            defaults->observe(keyAllowRawFormat, context, std::move(handler));
        }};
    inputs.capturePipeline = PanelExtensions::shared().capturePipelineSection;
    // Capturing the tab is sound because the screen is its child and is destroyed with it.
    inputs.onRevealSavedImages = [this] { revealSavedImagesFolder(); };
    m_screen = new KivoPTPUIKit::PTPCameraSettingsScreen(std::move(inputs), this);
    m_screenVendor = router.activeVendor();
    // The constructor installed a QVBoxLayout, which the cast relies on. The stretch of 1 gives
    // the screen the height left over by the vendor section.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_screen, 1);
}

void CameraSettingsTab::revealSavedImagesFolder()
{
    KivoUIKit::FileManager::showItems({QUrl::fromLocalFile(m_session.savedImagesFolder())});
}

void CameraSettingsTab::openDiagnosePanel()
{
    const auto& bench = PanelExtensions::shared().canonBench;
    if (!bench) {
        KivoLog::Log::shared().info(QStringLiteral("auxpanel"), QStringLiteral("diagnose: no Canon bench in this build"));
        return;
    }
    // The Nikon bench uses the same "diagnose" key, so while either bench is open, asking for the
    // other brings the open one forward. The builder asks the hook again when it runs and not
    // here.
    AuxiliaryPanel::open(QStringLiteral("diagnose"), QStringLiteral("Diagnose Camera"), QSize(560, 720), QSize(480, 600),
                         true, [] { return PanelExtensions::shared().canonBench(); });
}

void CameraSettingsTab::openNikonBenchPanel(KivoPTPKit::PTPCameraManaging& nikonCamera)
{
    if (!PanelExtensions::shared().nikonBench) {
        KivoLog::Log::shared().info(QStringLiteral("auxpanel"), QStringLiteral("diagnose: no Nikon bench in this build"));
        return;
    }
    // The builder holds a guarded pointer instead of the reference, so a camera destroyed before
    // it runs yields no content rather than a dangling access.
    QPointer<KivoPTPKit::PTPCameraManaging> camera(&nikonCamera);
    AuxiliaryPanel::open(QStringLiteral("diagnose"), QStringLiteral("Nikon Bench — one command per button"),
                         QSize(620, 820), QSize(520, 640), true, [camera]() -> QWidget* {
                             return camera ? PanelExtensions::shared().nikonBench(*camera) : nullptr;
                         });
}

} // namespace KivoPtpCamera
