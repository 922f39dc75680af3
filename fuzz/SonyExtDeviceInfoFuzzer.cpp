// The Sony vendor device information (0x9202: version and two counted code lists) and the
// Sony clock reply (0x9248), the other short vendor reply read on connect.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const auto ext = SonyCameraController::parseExtDeviceInfo(bytes);
    require(ext.codes.size() <= bytes.size() / 2, "more codes than the bytes hold");
    require(ext.version.has_value() == (bytes.size() >= 2), "version present without its 2 bytes, or missing with them");
    if (const auto reading = SonyClock::parseAreaTimeZone(bytes)) {
        require(reading->date.isValid(), "clock reading with an invalid date");
        require(reading->dateTimeText.size() <= 255 && reading->areaText.size() <= 255, "clock text longer than a PTP string");
    }
    return 0;
}
