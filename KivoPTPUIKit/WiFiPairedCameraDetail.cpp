/*
 * Shows the paired camera as a scrollable form and keeps it in step with the pairing controller
 * and the engine. The constructor builds the widgets once, for the paired and the unpaired case
 * alike; refresh then takes a new WiFiLinkFacts snapshot, turns it into text through Rules and
 * sets texts and visibility. Signals, style changes and the eye button lead back to refresh, so
 * the row values are set in that one place. Leaving goes through dismiss, and the two actions that
 * end the page hand their callback to a timer that outlives it.
 */
#include "KivoPTPUIKit/WiFiPairedCameraDetail.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/NavigationStack.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::WiFiPairedCamera;
using Rules = WiFiPairedCameraDetail::Rules;

// --- Rules ---

QString Rules::statusText(const WiFiLinkFacts& facts)
{
    // The order decides: the Wi-Fi tests come first, so a connection that reaches the third test
    // is reported as USB. The camera's network is mentioned last, because a device can be on it
    // while connected in another way.
    if (facts.isConnectedOverWiFi) return QStringLiteral("Connected over Wi-Fi");
    if (facts.isConnectingOverWiFi()) return QStringLiteral("Connecting…");
    if (facts.connectionState.isConnected()) return QStringLiteral("USB connected");
    if (facts.isOnCameraNetwork) return QStringLiteral("On the camera's Wi-Fi, not connected");
    return QStringLiteral("Not connected");
}

// An id of 12 characters or fewer comes out whole, still with the ellipsis: "abc" gives "…abc",
// while of 20 characters the last 12 remain.
QString Rules::cameraIDText(const QString& id) { return QStringLiteral("…") + id.right(12); }

// refresh copies these values by index into the labels built in the constructor, so order and
// number must match the label list there.
QList<WiFiPairedCameraDetail::Row> Rules::cameraRows(const WiFiPairedCamera& camera, const QString& status)
{
    return {{QStringLiteral("Name"), camera.displayName()},
            {QStringLiteral("Model"), camera.model.isEmpty() ? QStringLiteral("—") : camera.model},
            {QStringLiteral("Status"), status},
            {QStringLiteral("Camera ID"), cameraIDText(camera.id)}};
}

QString Rules::kindText(const WiFiPairedCamera& camera)
{
    return camera.accessPoint ? QStringLiteral("Camera's own Wi-Fi") : QStringLiteral("Venue Wi-Fi (camera joined it)");
}

QString Rules::addressText(const WiFiPairedCamera& camera)
{
    return camera.host.isEmpty() ? QStringLiteral("found by discovery") : camera.host;
}

QString Rules::cameraMenuText(const WiFiPairedCamera& camera)
{
    // "computer" is the word WiFiPairingFlow::record stores for the EOS Utility door; any other
    // value, an empty one included, reads as the smartphone entry.
    return camera.door == QLatin1String("computer") ? QStringLiteral("Remote control (EOS Utility)")
                                                    : QStringLiteral("Connect to smartphone");
}

// Four rows with an access point and three without. The page keeps four fixed labels instead and
// hides the second one, so a new row has to be added in both places.
QList<WiFiPairedCameraDetail::Row> Rules::networkRows(const WiFiPairedCamera& camera)
{
    QList<Row> rows{{QStringLiteral("Kind"), kindText(camera)}};
    if (camera.accessPoint) rows.append({QStringLiteral("Wi-Fi name"), camera.accessPoint->ssid});
    rows.append({QStringLiteral("Address"), addressText(camera)});
    rows.append({QStringLiteral("Camera menu"), cameraMenuText(camera)});
    return rows;
}

QString Rules::savedAsText(const WiFiPairedCamera& camera)
{
    return camera.clientName.value_or(QStringLiteral("(paired before this was recorded)"));
}

QString Rules::maskedPassphrase(const QString& passphrase)
{
    // The minimum keeps a short or empty passphrase from showing its length: 0 or 3 characters
    // give 6 bullets, 10 give 10. qsizetype is spelled out because std::max needs both arguments
    // to have one type.
    return QString(std::max<qsizetype>(passphrase.size(), 6), QChar(0x2022));
}

// --- The page ---

namespace {

// The layout installs itself on the box, and later code reaches it through box->layout(), so it
// must be created here.
QGroupBox* section(const QString& header, QWidget* parent)
{
    auto* box = new QGroupBox(header, parent);
    applyRowBackground(box, ptpViewStyle(parent));
    new QVBoxLayout(box);
    return box;
}

// Adds one label–value line to the box and returns both labels. They share a parent widget that
// stands for the row, so refresh and shownRows go through name->parentWidget() to hide or test the
// whole line.
QPair<QLabel*, QLabel*> labelledRow(QGroupBox* box, const QString& label = {})
{
    auto* line = new QWidget(box);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, line);
    auto* value = new QLabel(line);
    // The value can be a camera or network name; plain text keeps Qt from reading markup in it.
    value->setTextFormat(Qt::PlainText);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(line->palette()).name(QColor::HexArgb)));
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(value, 1);
    box->layout()->addWidget(line);
    return {name, value};
}

// Shows the symbol; where the icon theme has none for it, the words instead.
void setSymbol(QToolButton* button, const QString& symbol, const QString& words)
{
    const QIcon icon = KivoUIKit::SymbolIcons::icon(symbol);
    button->setIcon(icon);
    button->setText(words);
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setProperty("symbol", symbol);
}

QToolButton* iconButton(const QString& symbol, const QString& words, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    setSymbol(button, symbol, words);
    return button;
}

} // namespace

WiFiPairedCameraDetail::WiFiPairedCameraDetail(KivoPTPKit::WiFiPairingController& controller,
                                               KivoPTPKit::CanonCameraManager& manager, std::function<void()> onPair,
                                               std::function<void()> onForget, QWidget* parent)
    : QWidget(parent), m_pairing(controller), m_core(manager), m_onPair(std::move(onPair)), m_onForget(std::move(onForget))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The navigation bar: back, and the page's title.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 0);
    m_back = new QToolButton(this);
    m_back->setAutoRaise(true);
    m_back->setText(QStringLiteral("‹ Back"));
    connect(m_back, &QToolButton::clicked, this, &WiFiPairedCameraDetail::dismiss);
    auto* title = new QLabel(QStringLiteral("Wi-Fi Camera"), this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    bar->addWidget(m_back);
    bar->addStretch(1);
    bar->addWidget(title);
    bar->addStretch(1);
    // Blank space as wide as the Back button balances it, so that the title sits in the middle
    // between two equal stretches.
    bar->addSpacing(m_back->sizeHint().width());
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    PTPStyledFormModifier(ptpViewStyle(this)).apply(form);
    observePtpViewStyle(this, [this, form] {
        const PTPViewStyle style = ptpViewStyle(this);
        PTPStyledFormModifier(style).apply(form);
        restyleRowBackgrounds(form, style);
        refresh();
    });
    auto* column = new QVBoxLayout(form);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    auto* notPaired = section({}, form);
    notPaired->layout()->addWidget(new QLabel(QStringLiteral("Not paired."), notPaired));
    m_notPaired = notPaired;
    column->addWidget(m_notPaired);

    m_paired = new QWidget(form);
    auto* sections = new QVBoxLayout(m_paired);
    sections->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_paired);
    column->addStretch(1);

    QGroupBox* cameraBox = section(QStringLiteral("Camera"), m_paired);
    for (const char* label : {"Name", "Model", "Status", "Camera ID"}) {
        m_cameraRows.append(labelledRow(cameraBox, QString::fromUtf8(label)));
    }
    sections->addWidget(cameraBox);

    QGroupBox* networkBox = section(QStringLiteral("Network"), m_paired);
    // The append order fixes the indexes 0 to 3 that refresh uses. The password row sits between
    // these rows on screen but stays outside the list, which is how shownRows leaves the password
    // out.
    m_networkRows.append(labelledRow(networkBox, QStringLiteral("Kind")));
    m_networkRows.append(labelledRow(networkBox, QStringLiteral("Wi-Fi name")));
    m_passwordRow = new QWidget(networkBox);
    auto* password = new QHBoxLayout(m_passwordRow);
    password->setContentsMargins(0, 0, 0, 0);
    password->addWidget(new QLabel(QStringLiteral("Password"), m_passwordRow));
    password->addStretch(1);
    m_password = new QLabel(m_passwordRow);
    m_password->setTextFormat(Qt::PlainText);
    m_password->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_password->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_password->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryTextColor(palette()).name(QColor::HexArgb)));
    m_eye = iconButton(QStringLiteral("eye"), QStringLiteral("Show"), m_passwordRow);
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_showPassphrase = !m_showPassphrase;
        refresh();
    });
    m_copy = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), m_passwordRow);
    m_copy->setToolTip(QStringLiteral("Copy password"));
    connect(m_copy, &QToolButton::clicked, this, [this] {
        // The record is read at the click, not taken from the label, so the real passphrase is
        // copied even while bullets are shown, and nothing happens if the camera was forgotten
        // meanwhile.
        const auto camera = m_pairing.pairedCamera();
        if (camera && camera->accessPoint) copyPassphrase(camera->accessPoint->passphrase);
    });
    password->addWidget(m_password);
    password->addWidget(m_eye);
    password->addWidget(m_copy);
    networkBox->layout()->addWidget(m_passwordRow);
    m_networkRows.append(labelledRow(networkBox, QStringLiteral("Address")));
    m_networkRows.append(labelledRow(networkBox, QStringLiteral("Camera menu")));
    sections->addWidget(networkBox);

    QGroupBox* savedBox = section({}, m_paired);
    m_savedAs = labelledRow(savedBox, QStringLiteral("Saved on the camera as")).second;
    sections->addWidget(savedBox);
    QLabel* savedFooter = captionLabel(
        QStringLiteral("To reconnect after the camera's Wi-Fi was off (a USB cable turns it off), pick that entry under "
                       "Connect to smartphone on the camera. Do not use “Add a device” again — it makes a new network "
                       "name and password."),
        m_paired);
    sections->addWidget(savedFooter);

    QGroupBox* leaveBox = section({}, m_paired);
    m_pairDifferent = new QPushButton(QStringLiteral("Pair a Different Camera…"), leaveBox);
    m_forget = new QPushButton(QStringLiteral("Forget This Camera"), leaveBox);
    // The destructive role: drawn in red.
    m_forget->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    leaveBox->layout()->addWidget(m_pairDifferent);
    leaveBox->layout()->addWidget(m_forget);
    connect(m_pairDifferent, &QPushButton::clicked, this, [this] { leave(m_onPair); });
    connect(m_forget, &QPushButton::clicked, this, [this] { leave(m_onForget); });
    sections->addWidget(leaveBox);
    sections->addWidget(captionLabel(QStringLiteral("Forget goes back to USB only; the camera keeps its saved entry."), m_paired));

    // With this as context, Qt ends the connections when the page is destroyed. The explicit
    // refresh is needed because observe reports later changes but not the present state, and it
    // has to come after the widgets exist.
    WiFiLinkFacts::observe(m_pairing, m_core, this, [this] { refresh(); });
    refresh();
}

// Fills the labels from a single snapshot, so status, network and password lines describe the same
// moment. With no paired camera it switches to the "Not paired." box and returns early, since
// there is no record to read.
void WiFiPairedCameraDetail::refresh()
{
    const WiFiLinkFacts facts = WiFiLinkFacts::read(m_pairing, m_core);
    m_notPaired->setVisible(!facts.paired);
    m_paired->setVisible(facts.paired.has_value());
    if (!facts.paired) return;
    const WiFiPairedCamera& camera = *facts.paired;
    const QList<Row> cameraRows = Rules::cameraRows(camera, Rules::statusText(facts));
    for (qsizetype i = 0; i < m_cameraRows.size(); ++i) m_cameraRows[i].second->setText(cameraRows[i].value);

    const bool ownNetwork = camera.accessPoint.has_value();
    m_networkRows[0].second->setText(Rules::kindText(camera));
    m_networkRows[1].second->setText(ownNetwork ? camera.accessPoint->ssid : QString());
    m_networkRows[1].first->parentWidget()->setVisible(ownNetwork);
    m_networkRows[2].second->setText(Rules::addressText(camera));
    m_networkRows[3].second->setText(Rules::cameraMenuText(camera));
    m_passwordRow->setVisible(ownNetwork);
    const QString passphrase = ownNetwork ? camera.accessPoint->passphrase : QString();
    m_password->setText(m_showPassphrase ? passphrase : Rules::maskedPassphrase(passphrase));
    if (m_showPassphrase) setSymbol(m_eye, QStringLiteral("eye.slash"), QStringLiteral("Hide"));
    else setSymbol(m_eye, QStringLiteral("eye"), QStringLiteral("Show"));
    m_savedAs->setText(Rules::savedAsText(camera));
}

void WiFiPairedCameraDetail::copyPassphrase(const QString& passphrase)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Text and hint travel in one QMimeData object, so pasting still gives plain text. The
    // clipboard takes ownership of the object, hence no delete.
    auto* data = new QMimeData;
    data->setText(passphrase);
    // Clipboard managers leave an item so marked out of their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
}

void WiFiPairedCameraDetail::dismiss()
{
    // Inside a navigation stack the page is popped; inside another window that window is closed;
    // as a window of its own it closes itself. window() returns the widget itself in the last
    // case, which is why it is compared with this.
    if (NavigationStack* stack = NavigationStack::enclosing(this)) {
        stack->pop(this);
    } else if (QWidget* top = window(); top != this) {
        top->close();
    } else {
        close();
    }
}

// The callback is taken by value because it comes from a member of this page, which may be
// destroyed after dismiss. The timer's lambda owns that copy and captures nothing of the page.
void WiFiPairedCameraDetail::leave(std::function<void()> callback)
{
    dismiss();
    // The page is gone by the time the callback runs: the timer belongs to the application.
    QTimer::singleShot(callbackDelayMs, QCoreApplication::instance(), [callback = std::move(callback)] {
        if (callback) callback();
    });
}

// isHidden looks at the widget's own hidden state, whereas isVisible is also false while a parent
// is not on screen. The accessors here therefore give the same answer before the page is shown.
bool WiFiPairedCameraDetail::showsNotPaired() const { return !m_notPaired->isHidden(); }

QList<WiFiPairedCameraDetail::Row> WiFiPairedCameraDetail::shownRows() const
{
    QList<Row> rows;
    if (m_paired->isHidden()) return rows;
    for (const auto& list : {m_cameraRows, m_networkRows}) {
        for (const auto& [name, value] : list) {
            if (!name->parentWidget()->isHidden()) rows.append({name->text(), value->text()});
        }
    }
    return rows;
}

QString WiFiPairedCameraDetail::shownPassword() const { return m_password->text(); }
bool WiFiPairedCameraDetail::hasPasswordRow() const { return !m_paired->isHidden() && !m_passwordRow->isHidden(); }
QString WiFiPairedCameraDetail::shownSavedAs() const { return m_savedAs->text(); }

} // namespace KivoPTPUIKit
