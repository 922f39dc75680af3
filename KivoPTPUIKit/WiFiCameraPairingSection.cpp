/*
 * Shows the state of the Wi-Fi link to a paired Canon in one row and offers the next step:
 * pairing, pairing with another camera found, or opening the detail page. The static Rules turn a
 * WiFiLinkFacts snapshot into the dot, texts and button title without touching a widget. refresh()
 * takes a snapshot, runs it through them and writes the results to the widgets; changes of the
 * link, the view style or the held reason all lead back to it. Clicks and keys on the row come
 * through an event filter, which acts only while a camera is paired.
 */
#include "KivoPTPUIKit/WiFiCameraPairingSection.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/NavigationStack.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoPTPUIKit/WiFiPairedCameraDetail.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::PTPConnectionState;
using Rules = WiFiCameraPairingSection::Rules;

// --- Rules ---

WiFiCameraPairingSection::Dot Rules::dot(const WiFiLinkFacts& facts)
{
    // The first match wins. Gray stands both for no pairing and for a paired camera that is
    // neither linked, being connected nor seen on the network.
    if (!facts.paired) return Dot::gray;
    if (facts.isConnectedOverWiFi) return Dot::green;
    if (facts.isConnectingOverWiFi() || facts.pairedIsOnNetwork) return Dot::yellow;
    return Dot::gray;
}

QString Rules::title(const WiFiLinkFacts& facts)
{
    if (!facts.paired) return QStringLiteral("Not paired");
    // A stored access point means the pairing uses the camera's own Wi-Fi; without one it uses the
    // venue's.
    return facts.paired->displayName() + QStringLiteral(" · ") +
           (facts.paired->accessPoint ? QStringLiteral("camera Wi-Fi") : QStringLiteral("venue Wi-Fi"));
}

QString Rules::caption(const WiFiLinkFacts& facts, const std::optional<QString>& heldReason)
{
    // The order of these checks is the priority of the messages. The pairing comes first because
    // the lines below dereference facts.paired, so a held reason is not shown while unpaired.
    if (!facts.paired) return QStringLiteral("USB only. Pair a Canon on the venue Wi-Fi to also connect without a cable.");
    // The host's reason replaces every link state of a paired camera, a live Wi-Fi connection
    // included.
    if (heldReason) return *heldReason;
    if (facts.isConnectedOverWiFi) return QStringLiteral("Connected over Wi-Fi — tap for details");
    if (facts.isConnectingOverWiFi()) return QStringLiteral("Connecting…");
    // Wi-Fi connections have returned above, so a camera connected at this point is taken to be on
    // USB.
    if (facts.connectionState.isConnected()) return QStringLiteral("USB connected — Wi-Fi waits until the cable is out");
    // With the camera's own Wi-Fi this advice comes before the network checks, so neither
    // pairedIsOnNetwork nor strangerSeen affects the caption there.
    if (facts.paired->accessPoint) {
        return QStringLiteral("Camera's own Wi-Fi ") + facts.paired->accessPoint->ssid +
               QStringLiteral(". Turn the camera's Wi-Fi on — this device joins it and connects. USB still works. Tap for details.");
    }
    if (facts.pairedIsOnNetwork) return QStringLiteral("On the network — connecting…");
    if (!facts.strangerSeen) return QStringLiteral("Not on the network (USB still works). Put it on its Wi-Fi waiting screen.");
    // A stranger without a model name reads "Found a Canon at …".
    return QStringLiteral("Not on the network. Found ") + facts.strangerSeen->modelName.value_or(QStringLiteral("a Canon")) +
           QStringLiteral(" at ") + facts.strangerSeen->host + QStringLiteral(" instead.");
}

QString Rules::footer(const WiFiLinkFacts& facts)
{
    if (!facts.paired) {
        return QStringLiteral("Optional. A USB cable always works; pairing adds a Canon on the venue Wi-Fi — or on the "
                              "camera's own Wi-Fi — and the app connects to whichever is available.");
    }
    if (facts.paired->accessPoint) {
        return QStringLiteral("A USB cable still wins whenever one is plugged in. While on the camera's Wi-Fi this device "
                              "has no internet; uploads wait.");
    }
    QString text = QStringLiteral("A USB cable still wins whenever one is plugged in.");
    // The name is added only for a venue pairing that has one; the access point case has already
    // returned with its own text.
    if (facts.paired->clientName) {
        text += QStringLiteral(" The camera lists this device as “") + *facts.paired->clientName + QStringLiteral("”.");
    }
    return text;
}

std::optional<QString> Rules::strangerButtonTitle(const WiFiLinkFacts& facts)
{
    // The button needs both a pairing and a stranger: without a pairing, the row's own "Pair…"
    // button serves. A stranger with no model name gives "Pair with it…".
    if (!facts.paired || !facts.strangerSeen) return std::nullopt;
    return QStringLiteral("Pair with ") + facts.strangerSeen->modelName.value_or(QStringLiteral("it")) + QStringLiteral("…");
}

QColor WiFiCameraPairingSection::color(Dot dot)
{
    switch (dot) {
    case Dot::green: return QColor(0x30, 0xd1, 0x58);
    case Dot::yellow: return QColor(0xff, 0xd6, 0x0a);
    // Gray leaves the switch and is built below, where its alpha is halved; that path also gives
    // the function a return value for whatever the switch does not handle.
    case Dot::gray: break;
    }
    QColor gray(Qt::gray);
    gray.setAlphaF(0.5);
    return gray;
}

// --- The section ---

WiFiCameraPairingSection::WiFiCameraPairingSection(KivoPTPKit::WiFiPairingController& controller,
                                                   KivoPTPKit::CanonCameraManager& manager,
                                                   std::optional<QString> heldReason, std::function<void()> onPair,
                                                   std::function<void()> onForget, QWidget* parent)
    : QGroupBox(QStringLiteral("Wi-Fi Camera"), parent), m_pairing(controller), m_core(manager),
      m_heldReason(std::move(heldReason)), m_onPair(std::move(onPair)), m_onForget(std::move(onForget))
{
    applyRowBackground(this, ptpViewStyle(this));
    auto* column = new QVBoxLayout(this);

    m_row = new QWidget(this);
    // The row is a plain QWidget with no click signal, so its mouse and key events are caught in
    // eventFilter().
    m_row->installEventFilter(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_dot = new StatusDot(8, m_row);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(m_row);
    m_title->setTextFormat(Qt::PlainText);
    m_caption = new QLabel(m_row);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setFont(sizedFont(font(), 11));
    // HexArgb keeps the alpha that makes the colour secondary; the default name format would drop
    // it and give the text full strength.
    m_caption->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
    texts->addWidget(m_title);
    texts->addWidget(m_caption);
    m_pairButton = new QPushButton(QStringLiteral("Pair…"), m_row);
    m_pairButton->setToolTip(QStringLiteral("Find a Canon on this Wi-Fi and pair with it"));
    connect(m_pairButton, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a host that passes no callback gets a button
        // that does nothing.
        if (m_onPair) m_onPair();
    });
    // The disclosure mark of a row that opens a page.
    m_chevron = new QLabel(QStringLiteral("›"), m_row);
    QFont mark = font();
    mark.setPointSizeF(mark.pointSizeF() * 1.6);
    m_chevron->setFont(mark);
    m_chevron->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row->addWidget(m_pairButton, 0, Qt::AlignVCenter);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    column->addWidget(m_row);

    m_strangerButton = new QPushButton(this);
    m_strangerButton->setToolTip(QStringLiteral("The paired camera is not on the network; a different Canon is"));
    connect(m_strangerButton, &QPushButton::clicked, this, [this] {
        // Runs the same callback as "Pair…" and passes no camera along, so the host is not told
        // which stranger was shown.
        if (m_onPair) m_onPair();
    });
    column->addWidget(m_strangerButton, 0, Qt::AlignLeft);

    m_footer = captionLabel({}, this);
    m_footer->setTextFormat(Qt::PlainText);
    column->addWidget(m_footer);

    // Registered after the widgets exist, because refresh() writes to them without null checks.
    WiFiLinkFacts::observe(m_pairing, m_core, this, [this] { refresh(); });
    observePtpViewStyle(this, [this] {
        applyRowBackground(this, ptpViewStyle(this));
        refresh();
    });
    // Fills the section for the first time; until here the title, caption and footer are empty and
    // both pair buttons and the chevron have their default visibility.
    refresh();
}

void WiFiCameraPairingSection::setHeldReason(std::optional<QString> heldReason)
{
    // An empty optional brings the link state back into the caption.
    m_heldReason = std::move(heldReason);
    refresh();
}

void WiFiCameraPairingSection::refresh()
{
    // A single snapshot feeds every widget, so the dot, caption and footer cannot describe
    // different moments.
    const WiFiLinkFacts facts = WiFiLinkFacts::read(m_pairing, m_core);
    // Set before the widgets because weight, visibility, cursor and focus below depend on it, and
    // eventFilter() and openDetail() read it later.
    m_linked = facts.paired.has_value();
    m_dot->setColor(color(Rules::dot(facts)));
    m_title->setText(Rules::title(facts));
    QFont titleFont = font();
    // Starts from the section's font each time, so a change of that font is picked up and the bold
    // weight goes away again when the pairing does.
    titleFont.setWeight(m_linked ? QFont::DemiBold : QFont::Normal);
    m_title->setFont(titleFont);
    m_caption->setText(Rules::caption(facts, m_heldReason));
    m_pairButton->setVisible(!m_linked);
    m_chevron->setVisible(m_linked);
    m_row->setCursor(m_linked ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Key presses reach the row only while it can take focus; an unpaired row drops out of the tab
    // order along with its link role.
    m_row->setFocusPolicy(m_linked ? Qt::StrongFocus : Qt::NoFocus);
    const auto stranger = Rules::strangerButtonTitle(facts);
    m_strangerButton->setText(literalActionText(stranger.value_or(QString())));
    m_strangerButton->setVisible(stranger.has_value());
    m_footer->setText(Rules::footer(facts));
}

bool WiFiCameraPairingSection::eventFilter(QObject* watched, QEvent* event)
{
    // While unpaired the row's events pass on untouched, so the row does not act as a link.
    if (watched == m_row && m_linked) {
        // The release must be the left button and fall inside the row, so pressing, dragging out
        // and letting go opens nothing.
        const bool released = event->type() == QEvent::MouseButtonRelease &&
                              static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                              m_row->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        const bool keyed = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space);
        if (released || keyed) {
            openDetail();
            // Returning true ends the event here; the row and its parents do not see the release
            // or key that opened the page.
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

void WiFiCameraPairingSection::openDetail()
{
    // Callable from outside as well as from the filter, so it checks the pairing for itself.
    if (!m_linked) return;
    // Created without a parent: the page goes either to the enclosing stack or, further down, into
    // a dialog that becomes its parent.
    auto* detail = new WiFiPairedCameraDetail(m_pairing, m_core, m_onPair, m_onForget);
    if (NavigationStack* stack = NavigationStack::enclosing(this)) {
        stack->push(detail);
        return;
    }
    // No navigation container around: the page shows in a window of its own.
    auto* dialog = new QDialog(window());
    // Closing the dialog deletes it and, as its child, the detail page; each opening builds a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Wi-Fi Camera"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    detail->setParent(dialog);
    layout->addWidget(detail);
    dialog->resize(440, 560);
    // show() returns at once and the dialog is not modal, so the section stays usable and keeps
    // refreshing behind it.
    dialog->show();
}

// These accessors read the widgets, not the facts, so they report what the last refresh() put on
// screen.
QString WiFiCameraPairingSection::shownTitle() const { return m_title->text(); }
QString WiFiCameraPairingSection::shownCaption() const { return m_caption->text(); }
QString WiFiCameraPairingSection::shownFooter() const { return m_footer->text(); }
// Holds exactly when refresh() last found a pairing, as that is when it sets DemiBold.
bool WiFiCameraPairingSection::titleIsSemibold() const { return m_title->font().weight() == QFont::DemiBold; }
QColor WiFiCameraPairingSection::dotColor() const { return m_dot->color(); }

} // namespace KivoPTPUIKit
