#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "tools/ptp-camera-sim/ObjectContent.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QMap>
#include <QTimer>
#include <mutex>

namespace KivoCameraSim {

namespace {
struct Registry {
    std::mutex mutex;
    QMap<QString, BodyFactory> factories;
};
Registry& registry() {
    static Registry r;   // built on first use, so registrations from any file's statics work
    return r;
}

const QStringList genericMakes = {QStringLiteral("canon"), QStringLiteral("nikon"), QStringLiteral("sony")};
const QString canonOverWiFi = QStringLiteral("canon-wifi");
constexpr quint16 ptpipPort = 15740;

// The Canon body on Wi-Fi: PTP/IP on 127.0.0.1:15740 and an SSDP responder on a free loopback
// port that this process's discovery is aimed at. Kept for the whole run.
std::shared_ptr<VirtualCamera> serveOverWiFi() {
    auto camera = makeBody(QStringLiteral("canon"));
    static PtpIpServer* server = nullptr;
    static SsdpResponder* responder = nullptr;
    server = new PtpIpServer(camera);
    if (!server->listen(ptpipPort)) {
        qWarning("KIVO_SIMULATED_CAMERA=canon-wifi: 127.0.0.1:%u is taken", unsigned(ptpipPort));
        return nullptr;
    }
    responder = new SsdpResponder();
    if (!responder->listen()) {
        qWarning("KIVO_SIMULATED_CAMERA=canon-wifi: no loopback port for the discovery responder");
        return nullptr;
    }
    KivoPTPKit::CanonWiFiDiscovery::setDefaultDestination({QStringLiteral("127.0.0.1"), responder->port()});
    return camera;
}
// KIVO_SIMULATED_PLUG_IN_AFTER=<seconds>: how long after start the body is plugged in.
std::optional<int> plugInDelayMs() {
    if (!qEnvironmentVariableIsSet("KIVO_SIMULATED_PLUG_IN_AFTER")) return std::nullopt;
    const QString asked = qEnvironmentVariable("KIVO_SIMULATED_PLUG_IN_AFTER");
    bool ok = false;
    const double seconds = asked.trimmed().toDouble(&ok);
    // Written so that NaN (which every comparison fails) is refused as well: only a finite
    // delay from none up to a day can be waited for.
    if (!ok || !(seconds >= 0 && seconds <= 86400)) {
        qWarning("KIVO_SIMULATED_PLUG_IN_AFTER=%s is not a number of seconds: the body is plugged in at once", qPrintable(asked));
        return std::nullopt;
    }
    return int(seconds * 1000);
}
} // namespace

bool registerBody(const QString& make, BodyFactory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert(make.toLower(), std::move(factory));
    return true;
}

QStringList knownMakes() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList makes = genericMakes;
    makes.append(canonOverWiFi);
    for (const auto& k : r.factories.keys())
        if (!makes.contains(k)) makes.append(k);
    return makes;
}

std::shared_ptr<VirtualCamera> makeGenericBody(const QString& make) {
    VirtualCamera::Identity id;
    const QString m = make.toLower();
    if (m == QLatin1String("canon")) {
        id.usbVendorID = 0x04A9;
        id.usbProductID = 0x32F4;
        id.manufacturer = QStringLiteral("Canon Inc.");
        id.model = QStringLiteral("Canon EOS R6");
        id.serialNumber = QStringLiteral("SIMCANON0001");
        // The strings a real Canon body's USB descriptor gives (public lsusb listings of a PowerShot
        // S50 and of product 0x3149); they name no model, the DeviceInfo does.
        id.usbManufacturer = QStringLiteral("Canon Inc.");
        id.usbProduct = QStringLiteral("Canon Digital Camera");
    } else if (m == QLatin1String("nikon")) {
        id.usbVendorID = 0x04B0;
        id.usbProductID = 0x0450;
        id.manufacturer = QStringLiteral("Nikon Corporation");
        id.model = QStringLiteral("Z 8");
        id.serialNumber = QStringLiteral("SIMNIKON0001");
        id.vendorExtensionID = 0x0000000A;
        id.fileNamePrefix = QStringLiteral("DSC_");
        id.rawExtension = QStringLiteral("NEF");
        id.rawFormat = 0x3000;
        // As Nikon bodies list them (the D3X's DeviceInfo): JPEG and NEF, then folders.
        id.captureFormats = {Code::formatJpeg, id.rawFormat};
        id.imageFormats = {Code::formatJpeg, id.rawFormat, Code::formatAssociation};
    } else if (m == QLatin1String("sony")) {
        id.usbVendorID = 0x054C;
        id.usbProductID = 0x0D18;
        id.manufacturer = QStringLiteral("Sony Corporation");
        id.model = QStringLiteral("ILCE-7M4");
        id.serialNumber = QStringLiteral("SIMSONY00001");
        id.vendorExtensionID = 0x00000011;
        id.fileNamePrefix = QStringLiteral("DSC");
        id.fileNumberDigits = 5;
        id.rawExtension = QStringLiteral("ARW");
        id.rawFormat = 0xB101;
    } else {
        return nullptr;
    }
    auto camera = VirtualCamera::create(id);
    camera->fillCard(3, 2 << 20);
    return camera;
}

std::shared_ptr<VirtualCamera> makeBody(const QString& make) {
    BodyFactory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        factory = r.factories.value(make.toLower());
    }
    return factory ? factory() : makeGenericBody(make);
}

QSize bodyPictureSize(const QString& make) {
    const QString m = make.toLower();
    if (m == QLatin1String("canon") || m == canonOverWiFi) return QSize(6000, 4000);
    if (m == QLatin1String("nikon")) return QSize(8256, 5504);
    if (m == QLatin1String("sony")) return QSize(7008, 4672);
    return QSize();
}

std::optional<QSize> parsePictureSize(const QString& text, const QString& make) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("body")) {
        const QSize size = bodyPictureSize(make);
        return size.isValid() ? std::optional<QSize>(size) : std::nullopt;
    }
    const QStringList parts = t.split(QLatin1Char('x'));
    if (parts.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    // JPEG's own limit; below 16 pixels no picture is worth the name.
    if (!okW || !okH || w < 16 || h < 16 || w > 65500 || h > 65500) return std::nullopt;
    return QSize(w, h);
}

std::shared_ptr<VirtualCamera> attachFromEnvironment(Platform::ImageCaptureService& service) {
    const QString make = qEnvironmentVariable("KIVO_SIMULATED_CAMERA").trimmed();
    if (make.isEmpty()) return nullptr;
    if (qEnvironmentVariableIsSet("KIVO_SIMULATED_PICTURE_SIZE")) {
        const QString asked = qEnvironmentVariable("KIVO_SIMULATED_PICTURE_SIZE");
        if (const auto size = parsePictureSize(asked, make)) {
            ObjectContent::setPictureSize(*size);
            ObjectContent::jpeg(0, 0); // encoded now, not while the first shot is awaited
        } else {
            qWarning("KIVO_SIMULATED_PICTURE_SIZE=%s is not WIDTHxHEIGHT or \"body\"", qPrintable(asked));
        }
    }
    if (make.compare(canonOverWiFi, Qt::CaseInsensitive) == 0) {
        if (qEnvironmentVariableIsSet("KIVO_SIMULATED_PLUG_IN_AFTER"))
            qWarning("KIVO_SIMULATED_PLUG_IN_AFTER: the Wi-Fi body is served at once (it has no cable)");
        return serveOverWiFi();
    }
    auto camera = makeBody(make);
    if (!camera) {
        qWarning("KIVO_SIMULATED_CAMERA=%s names no simulated camera (known: %s)", qPrintable(make),
                 qPrintable(knownMakes().join(QStringLiteral(", "))));
        return nullptr;
    }
    if (qEnvironmentVariableIsSet("KIVO_SIMULATED_SHOT_NAME")) camera->setNextShotName(qEnvironmentVariable("KIVO_SIMULATED_SHOT_NAME"));
    const std::optional<int> afterMs = plugInDelayMs();
    if (afterMs && *afterMs > 0) {
        // The cable goes in later, as a photographer plugs it in while the application runs.
        QTimer::singleShot(*afterMs, &service, [camera, svc = &service] { camera->attach(*svc); });
    } else {
        camera->attach(service);
    }
    // Kept for the whole run, as a plugged-in body would be.
    static QList<std::shared_ptr<VirtualCamera>> attached;
    attached.append(camera);
    return camera;
}

std::shared_ptr<VirtualCamera> attachFromEnvironment(Platform::DeviceBrowser& browser) {
    return attachFromEnvironment(browser.service());
}

std::shared_ptr<VirtualCamera> attachFromEnvironment() {
    return attachFromEnvironment(Platform::ImageCaptureService::shared());
}

} // namespace KivoCameraSim
