/*
 * Works out what a USB camera is called. The descriptor strings give a first name;
 * nameByDeviceInfo() then sends one GetDeviceInfo command over the pipe and replaces that name by
 * the reported model if the answer is usable. The caller must have filled in usbName before, since
 * it is the fallback.
 */
#include "Platform/ImageCapture/Usb/DeviceIdentity.h"

#include "Platform/ImageCapture/Usb/StillImageLink.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "KivoLog/Log.h"

namespace KivoImageCapture {

QString usbStringsName(const QString& maker, const QString& product)
{
    // Maker "ABC" and product "X1" give "ABC X1", while product "abc X1" stays as it is. An empty
    // product gives an empty name even when the maker is known.
    if (!maker.isEmpty() && !product.isEmpty() && !product.startsWith(maker, Qt::CaseInsensitive))
        return maker + QLatin1Char(' ') + product;
    return product;
}

namespace {
// Why the link gave no answer, in words for the log.
QString linkFailure(const StillImageLink::Result& r, int timeoutMs)
{
    if (r.failure == StillImageLink::Failure::timeout)
        return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    // Never empty, because nameByDeviceInfo() takes an empty reason for success.
    return r.detail.isEmpty() ? QStringLiteral("the transfer failed") : r.detail;
}
} // namespace

bool nameByDeviceInfo(Platform::UsbPipe& pipe, int timeoutMs, Platform::CameraDevice::Description& description)
{
    // Set first, so that each failure below leaves the USB name and no serial from an earlier
    // call.
    description.name = description.usbName;
    description.deviceSerial.clear();
    StillImageLink::Options options;
    options.timeoutMs = timeoutMs;
    StillImageLink link(pipe, options);
    ByteArraySink reply(64 << 10);   // a DeviceInfo is a few hundred bytes
    const StillImageLink::Result r = link.transact(KivoPTPKit::PTPOpcode::getDeviceInfo, {}, nullptr, &reply);
    QString why;
    std::optional<KivoPTPKit::PTPDeviceInfo> info;
    if (!r.ok())
        why = linkFailure(r, timeoutMs);
    else if (r.code != KivoPTPKit::PTPResponse::ok)
        why = QStringLiteral("refused with %1").arg(hex4(r.code));
    else if (!(info = KivoPTPKit::PTPDeviceInfo::parse(reply.bytes())))
        why = QStringLiteral("%1 bytes that do not read as a DeviceInfo").arg(reply.bytes().size());
    else if (info->model.trimmed().isEmpty())
        why = QStringLiteral("its DeviceInfo names no model");
    // No reason means the whole chain above passed, so info holds a value from here on.
    if (!why.isEmpty()) {
        // The engine asks again inside its session; until then the body goes by its USB strings.
        KivoLog::Log::shared().info(QStringLiteral("ptp"),
                                    QStringLiteral("USB camera %1: no DeviceInfo at plug-in (%2) — named by its USB strings")
                                        .arg(KivoLog::capped(description.usbName, 200), why));
        return false;
    }
    description.name = info->model.trimmed();
    description.deviceSerial = info->serialNumber.trimmed();
    return true;
}

} // namespace KivoImageCapture
