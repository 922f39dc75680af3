/*
 * Shows a camera's connection, activity and network state, either as a card or as one compact
 * line. Data goes one way: refresh() collects facts from the manager and from a link source shared
 * by the whole process, content() turns them into texts, icons and colours without touching a
 * widget, and refresh() writes the result into the labels made by the constructor. Manager
 * signals, the link observer and the one-second join timer all lead to the same full refresh, so
 * the widgets are not patched piece by piece. The layout is fixed at construction and decides
 * which labels are used.
 */
#include "KivoPTPUIKit/PTPCameraStatusBanner.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/SDCardBackupBadge.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/ActivitySpinner.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using Kind = KivoPTPKit::PTPConnectionState::Kind;

// One source for all banners. Its observe hook is used once, in the constructor, and so must be
// installed before a banner is made; its facts hook is looked up again at each refresh.
PTPCameraStatusBanner::LinkSource& PTPCameraStatusBanner::canonLink()
{
    static LinkSource source;
    return source;
}

namespace {

// The first match wins, and the camera's own network comes first because it is the case without
// internet. With the name "CAM1" that gives "On the camera's Wi-Fi CAM1 — no internet on this
// network". A known name is shown even if isOnWiFi is false.
QString wifiText(const PTPCameraStatusBanner::LinkFacts& link)
{
    if (link.isOnCameraNetwork) {
        QString text = QStringLiteral("On the camera's Wi-Fi");
        if (link.currentSSID) text += QLatin1Char(' ') + *link.currentSSID;
        return text + QStringLiteral(" — no internet on this network");
    }
    if (link.currentSSID) return QStringLiteral("Wi-Fi: ") + *link.currentSSID;
    // The network name comes from the system's network service; a name it keeps back cannot be shown.
    if (link.isOnWiFi) return QStringLiteral("Wi-Fi: name hidden — the system did not report the network's name");
    return QStringLiteral("Not on Wi-Fi");
}

} // namespace

// Depends on its arguments alone, so a state can be checked without a widget or a camera. The
// activity has to be settled before the subtitle, the icon and the compact detail, which build on
// it.
PTPCameraStatusBanner::Content PTPCameraStatusBanner::content(const EngineFacts& engine, const LinkFacts& link,
                                                              bool showsActivity)
{
    Content c;
    const Kind kind = engine.state.kind();
    switch (kind) {
    case Kind::disconnected:
        c.title = link.isWiFiMonitorActive ? QStringLiteral("Camera Not Connected") : QStringLiteral("USB Camera Not Connected");
        break;
    case Kind::searching:
        c.title = link.isWiFiMonitorActive ? QStringLiteral("Searching for camera (USB or Wi-Fi)…")
                                           : QStringLiteral("Searching for known USB cameras…");
        break;
    case Kind::connecting: c.title = QStringLiteral("Connecting…"); break;
    case Kind::connected:
        // Falls back from the camera's name to its manufacturer and then to a plain text, so a
        // connected camera has a title even before it has told its name.
        if (!engine.cameraName.isEmpty()) c.title = engine.cameraName;
        else if (!engine.cameraManufacturer.isEmpty()) c.title = engine.cameraManufacturer + QStringLiteral(" Camera Connected");
        else c.title = QStringLiteral("Camera Connected");
        break;
    case Kind::error: c.title = QStringLiteral("Camera Error"); break;
    }
    if (showsActivity && kind == Kind::connected && !engine.isApplyingPreset) {
        c.activity = engine.isDownloading ? QStringLiteral("Downloading…") : QStringLiteral("Ready");
        c.activityColor = engine.isDownloading ? ActivityColor::blue : ActivityColor::green;
    }
    // Photos that are not being saved outrank "Ready" and "Downloading…", whatever the host shows.
    const bool notSaving = kind == Kind::connected && engine.saveTrouble && !engine.isApplyingPreset;
    // Replaces the activity set above, and also sets one when showsActivity is false. A loading
    // preset suppresses it along with the other activities.
    if (notSaving) {
        c.activity = *engine.saveTrouble;
        c.activityColor = ActivityColor::red;
    }
    // A loading preset takes over the subtitle in any connection state, while the title goes on
    // following the connection.
    if (engine.isApplyingPreset) {
        c.subtitle = QStringLiteral("Loading settings into camera…");
    } else {
        switch (kind) {
        case Kind::disconnected: c.subtitle = QStringLiteral("Waiting for camera"); break;
        case Kind::searching:
            c.subtitle = link.isWiFiMonitorActive
                             ? QStringLiteral("Plug in a USB camera, or put the Wi-Fi camera on its waiting screen")
                             : QStringLiteral("Plug in a supported USB camera");
            break;
        case Kind::connecting: c.subtitle = QStringLiteral("Opening PTP session…"); break;
        case Kind::connected:
            if (c.activity) {
                c.subtitle = *c.activity;
            } else {
                c.subtitle = engine.cameraName.isEmpty() ? QStringLiteral("Connected") : engine.cameraName;
                if (engine.savedPhotoURLCount > 0) {
                    // Reached only without an activity: 3 waiting photos on a camera named "Z"
                    // give "Z • ⚠️ 3 pending in scratch". The number is put in before the text is
                    // appended, so a percent sign in the camera's name is left alone.
                    c.subtitle += QStringLiteral(" • ⚠️ %1 pending in scratch").arg(engine.savedPhotoURLCount);
                }
            }
            break;
        case Kind::error: c.subtitle = engine.state.errorMessage(); break;
        }
    }
    if (kind == Kind::connected) {
        c.transportSymbol = link.transportIsWiFi ? QStringLiteral("wifi") : QStringLiteral("cable.connector.horizontal");
    }
    // The order is the priority. Preset loading and save trouble must be asked first, as both can
    // hold on a connected camera, which would otherwise get the plain connected icon.
    if (engine.isApplyingPreset) c.baseIcon = BaseIcon::spinner;
    else if (notSaving) c.baseIcon = BaseIcon::error;
    else if (kind == Kind::disconnected) c.baseIcon = BaseIcon::disconnected;
    else if (kind == Kind::searching) c.baseIcon = BaseIcon::searching;
    else if (kind == Kind::connecting) c.baseIcon = BaseIcon::spinner;
    else if (kind == Kind::connected) c.baseIcon = BaseIcon::connected;
    else c.baseIcon = BaseIcon::error;
    // A join in progress hides the ordinary network text. The start time travels with the line so
    // that refresh() can show the seconds passed; the other branch passes none, which also keeps
    // the join timer off.
    if (link.cameraNetworkJoinStartedAt) {
        c.networkLine = NetworkLine{QStringLiteral("wifi.exclamationmark"), QStringLiteral("Joining the camera's Wi-Fi…"),
                                    true, link.cameraNetworkJoinStartedAt};
    } else if (link.isWiFiMonitorActive || link.transportIsWiFi || link.isOnCameraNetwork) {
        c.networkLine = NetworkLine{link.isOnWiFi ? QStringLiteral("wifi") : QStringLiteral("wifi.slash"), wifiText(link),
                                    link.isOnCameraNetwork, std::nullopt};
    }
    // A connected camera without an activity gets no detail, also while a preset loads, so the
    // compact layout shows its title alone.
    if (c.activity) c.compactDetail = *c.activity;
    else if (kind != Kind::connected) c.compactDetail = c.subtitle;
    return c;
}

PTPCameraStatusBanner::PTPCameraStatusBanner(KivoPTPKit::PTPCameraManaging* manager, Layout layout, bool showsActivity,
                                             QWidget* parent)
    : QWidget(parent), m_manager(manager), m_layout(layout), m_showsActivity(showsActivity)
{
    auto* row = new QHBoxLayout(this);
    const bool card = layout == Layout::card;
    row->setContentsMargins(card ? 12 : 0, card ? 12 : 0, card ? 12 : 0, card ? 12 : 0);
    row->setSpacing(card ? 12 : 8);
    // Made without a parent, because the branch below decides whether it goes into the combined
    // card icon or directly into the row.
    m_baseIcon = new QLabel;
    m_baseIcon->setFixedSize(24, 24);
    m_baseIcon->setAlignment(Qt::AlignCenter);
    m_spinner = new KivoUIKit::ActivitySpinner(
        KivoUIKit::ActivitySpinner::Look::standard(16, [this] { return secondaryTextColor(palette()); }), m_baseIcon);
    // Centres the 16 pixel spinner in the 24 pixel label: (24 - 16) / 2 = 4.
    m_spinner->move(4, 4);
    m_spinner->hide();
    if (const auto* reporting = cardBackupReporting(manager)) {
        QFont cardFont = font();
        cardFont.setPixelSize(18);
        m_combo = new SDCardCameraComboIcon(*reporting, cardFont, 11, 10, -5, true, m_baseIcon, this);
        row->addWidget(m_combo);
    } else {
        m_baseIcon->setParent(this);
        row->addWidget(m_baseIcon);
    }
    m_transport = new QLabel(this);
    row->addWidget(m_transport);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_subtitle = new QLabel(this);
    m_network = new QLabel(this);
    // The camera's name, its errors and the Wi-Fi network's name are shown as they are.
    for (QLabel* text : {m_transport, m_title, m_subtitle, m_network}) text->setTextFormat(Qt::PlainText);
    m_network->setFont(sizedFont(font(), 10));
    if (card) {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(m_title);
        m_subtitle->setFont(sizedFont(font(), 11));
        m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
        texts->addWidget(m_subtitle);
        texts->addWidget(m_network);
        row->addLayout(texts);
    } else {
        row->addWidget(m_title);
        row->addWidget(m_subtitle);
        // Hidden for good in the compact layout: refresh() touches this label only for a card.
        m_network->hide();
    }
    row->addStretch(1);
    // Exists only to keep the elapsed join time moving; refresh() starts and stops it, and only in
    // the card layout.
    m_joinTimer = new QTimer(this);
    m_joinTimer->setInterval(1000);
    connect(m_joinTimer, &QTimer::timeout, this, &PTPCameraStatusBanner::refresh);
    if (m_manager) {
        using M = KivoPTPKit::PTPCameraManaging;
        for (auto signal : {&M::connectionStateChanged, &M::cameraNameChanged, &M::cameraManufacturerChanged,
                            &M::isApplyingPresetChanged, &M::savedPhotoURLsChanged, &M::isDownloadingChanged,
                            &M::saveBacklogChanged, &M::shootingRefusalChanged}) {
            // Connected straight to refresh(), so each signal redraws at once and a burst is not
            // folded together.
            connect(m_manager, signal, this, &PTPCameraStatusBanner::refresh);
        }
    }
    if (canonLink().observe) canonLink().observe(this, [this] { refresh(); });
    refresh();
}

void PTPCameraStatusBanner::refresh()
{
    EngineFacts engine;
    if (m_manager) {
        // Filled by position: these values must stay in the order in which EngineFacts declares
        // its fields.
        engine = {m_manager->connectionState(), m_manager->cameraName(), m_manager->cameraManufacturer(),
                  m_manager->isApplyingPreset(), int(m_manager->savedPhotoURLs().size()), m_manager->isDownloading(),
                  CameraBannerView::saveTrouble(m_manager)};
    } else {
        engine.state = KivoPTPKit::PTPConnectionState::disconnected();
    }
    const LinkFacts link = canonLink().facts ? canonLink().facts() : LinkFacts{};
    m_content = content(engine, link, m_showsActivity);

    // While a preset loads or a camera connects the icon is the turning spinner; it is hidden (and
    // so still) in every other state.
    const bool spinning = m_content.baseIcon == BaseIcon::spinner;
    m_spinner->setVisible(spinning);
    struct IconLook { const char* symbol; QColor color; };
    // This look is the one for a disconnected camera. The spinner case leaves it as it is too,
    // which does not matter because no symbol is drawn then.
    IconLook look{"camera.badge.ellipsis", tertiaryTextColor(palette())};
    switch (m_content.baseIcon) {
    case BaseIcon::spinner:
    case BaseIcon::disconnected: break;
    case BaseIcon::searching: look = {"magnifyingglass", QColor(0, 122, 255)}; break;
    case BaseIcon::connected: look = {"camera.fill", QColor(52, 199, 89)}; break;
    case BaseIcon::error: look = {"exclamationmark.triangle.fill", QColor(255, 59, 48)}; break;
    }
    // The spinner sits on top of this label, so the label is emptied while it turns; otherwise the
    // symbol would show through behind it.
    m_baseIcon->setPixmap(spinning ? QPixmap() : tintedSymbol(QString::fromLatin1(look.symbol), 20, look.color));
    if (m_content.transportSymbol) {
        m_transport->setPixmap(KivoUIKit::SymbolIcons::icon(*m_content.transportSymbol).pixmap(16, 16));
        m_transport->show();
    } else {
        m_transport->hide();
    }
    m_title->setText(m_content.title);
    // Green is what remains when the colour is neither blue nor red. The value is used only in the
    // compact layout and only when there is an activity.
    const QString activityColor = m_content.activityColor == ActivityColor::blue  ? QStringLiteral("#007aff")
                                  : m_content.activityColor == ActivityColor::red ? QStringLiteral("#ff3b30")
                                                                                  : QStringLiteral("#34c759");
    if (m_layout == Layout::card) {
        m_subtitle->setText(m_content.subtitle);
    } else {
        m_subtitle->setVisible(m_content.compactDetail.has_value());
        m_subtitle->setText(QStringLiteral("• ") + m_content.compactDetail.value_or(QString()));
        // The empty sheet matters: it takes away the bold colour of an earlier activity once there
        // is none.
        m_subtitle->setStyleSheet(m_content.activity ? QStringLiteral("color: %1; font-weight: bold;").arg(activityColor)
                                                     : QString());
    }
    if (m_layout == Layout::card) {
        const auto& line = m_content.networkLine;
        m_network->setVisible(line.has_value());
        if (line) {
            QString text = line->text;
            if (line->joiningSince) {
                // A start time ahead of the clock would give a negative span, so it is held at 0.
                // 65 seconds become 65 / 60 = 1 and 65 % 60 = 5, padded to two digits: "1:05".
                const qint64 s = std::max<qint64>(0, line->joiningSince->secsTo(QDateTime::currentDateTimeUtc()));
                text += QStringLiteral(" %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
            }
            m_network->setText(text);
            m_network->setStyleSheet(line->orange ? QStringLiteral("color: orange;")
                                                  : QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
        }
        const bool joining = line && line->joiningSince;
        // Started only when idle, because start() on a running timer begins its interval anew, and
        // frequent signals could then keep pushing the next tick away.
        if (joining && !m_joinTimer->isActive()) m_joinTimer->start();
        if (!joining) m_joinTimer->stop();
    }
    update();
}

void PTPCameraStatusBanner::paintEvent(QPaintEvent*)
{
    // The compact layout has no background of its own.
    if (m_layout != Layout::card) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the smoothed edge inside the widget, where it would otherwise be
    // cut off. The alpha of 26 below is 26 / 255, about 0.1.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The translucent tile: a neutral fill at opacity 0.1 over whatever lies behind.
    painter.fillPath(path, QColor(128, 128, 128, 26));
}

} // namespace KivoPTPUIKit
