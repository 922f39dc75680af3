// The image helpers on bytes from a camera (previews, thumbnails, downloaded photos): content
// type sniffing, the RAW test, bounded thumbnails (LibRaw's embedded preview for RAW) and the
// oriented full decode. A thumbnail is never larger than asked.

#include "fuzz/FuzzSupport.h"

#include "KivoCore/ImageHelpers.h"

using namespace KivoCore;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    (void)ImageHelpers::imageContentType(bytes);
    (void)ImageHelpers::isRawImageData(bytes);
    if (const auto thumbnail = ImageHelpers::thumbnailImage(bytes, 64)) {
        require(!thumbnail->isNull(), "a thumbnail without pixels");
        require(std::max(thumbnail->width(), thumbnail->height()) <= 64, "thumbnail larger than asked");
    }
    if (const auto image = ImageHelpers::imageFromData(bytes)) require(!image->isNull(), "an image without pixels");
    return 0;
}
