// The Canon image-quality value (0xD120) and its allowed-value list: what decodes must encode
// back to the bytes it came from, and its labels and JSON form must read back the same.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Camera/CanonImageQuality.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

namespace {

void checkValue(const CanonImageQuality& quality)
{
    require(quality.datasets.size() >= 1 && quality.datasets.size() <= 4, "image quality with 0 or more than 4 datasets");
    (void)quality.label();
    for (const auto& d : quality.datasets) {
        (void)d.fullLabel();
        (void)d.shorthand();
    }
    require(CanonImageQuality::fromJson(quality.toJson()) == quality, "image quality changes through its JSON form");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    if (const auto quality = CanonImageQuality::decode(bytes)) {
        checkValue(*quality);
        const QByteArray encoded = quality->encode();
        require(bytes.startsWith(encoded), "image quality does not encode back to its bytes");
    }
    const auto list = CanonImageQuality::decodeAvailableList(bytes);
    require(list.size() < 64 && list.size() <= bytes.size() / 20, "more qualities than the bytes hold");
    for (const auto& quality : list) checkValue(quality);
    return 0;
}
