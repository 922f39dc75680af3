// What the LAN sends during camera discovery: SSDP replies (folded into one record per sender)
// and the UPnP device description a reply points to. The bytes are read both ways; a reply
// names one sender, so at most one record may come of it, always for that sender.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const QString host = QStringLiteral("192.0.2.7");
    QList<DiscoveredWiFiCamera> records;
    CanonWiFiDiscovery::mergeReply(records, host, bytes);
    CanonWiFiDiscovery::mergeReply(records, host, bytes);
    require(records.size() <= 1, "one sender gave more than one record");
    for (const auto& record : records) {
        require(record.host == host, "a record names another host than the sender");
        require(record.cameraID().size() <= record.uuid.size(), "camera ID longer than the uuid it comes from");
    }
    if (const auto name = CanonWiFiDiscovery::modelNameFromDescription(bytes))
        require(name->size() <= bytes.size(), "a model name longer than the description");
    return 0;
}
