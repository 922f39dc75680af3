#include "KivoPtpCamera/Panel/WiFiPairingPanel.h"

#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {
const QString kKey = QStringLiteral("wifi-pairing");
}

WiFiPairingPanelContent::WiFiPairingPanelContent(QWidget* parent) : QWidget(parent)
{
    auto* box = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Pair Wi-Fi Camera"), this);
    box->addWidget(title);
    box->addStretch(1);
}

void openWiFiPairingPanel()
{
    AuxiliaryPanel::open(kKey, QStringLiteral("Pair Wi-Fi Camera"), QSize(520, 560), QSize(440, 440), true,
                         [] { return new WiFiPairingPanelContent; });
}

} // namespace KivoPtpCamera
