#include "Platform/ImageCapture/Usb/DeviceIdentity.h"

#include "Platform/ImageCapture/Usb/StillImageLink.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDeviceInfo.h"

namespace KivoImageCapture {

QString usbStringsName(const QString& maker, const QString& product)
{
    if (!maker.isEmpty() && !product.isEmpty() && !product.startsWith(maker, Qt::CaseInsensitive))
        return maker + QLatin1Char(' ') + product;
    return product;
}

bool nameByDeviceInfo(Platform::UsbPipe& pipe, int timeoutMs, Platform::CameraDevice::Description& description)
{
    description.name = description.usbName;
    description.deviceSerial.clear();
    StillImageLink::Options options;
    options.timeoutMs = timeoutMs;
    StillImageLink link(pipe, options);
    ByteArraySink reply(64 << 10);   // a DeviceInfo is a few hundred bytes
    const StillImageLink::Result r = link.transact(KivoPTPKit::PTPOpcode::getDeviceInfo, {}, nullptr, &reply);
    if (!r.ok() || r.code != KivoPTPKit::PTPResponse::ok) return false;
    const std::optional<KivoPTPKit::PTPDeviceInfo> info = KivoPTPKit::PTPDeviceInfo::parse(reply.bytes());
    if (!info || info->model.trimmed().isEmpty()) return false;
    description.name = info->model.trimmed();
    description.deviceSerial = info->serialNumber.trimmed();
    return true;
}

} // namespace KivoImageCapture
