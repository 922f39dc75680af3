// Canon EOS folder listings (0x9109 replies) and object-handle lists: the entries read must fit
// in the bytes, names included.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const auto entries = CanonCameraController::parseFolderListing(bytes);
    qsizetype names = 0;
    for (const auto& e : entries) {
        names += e.name.size();
        (void)e.isFolder();
        (void)e.isMovie();
    }
    // Each entry carries at least its handle, so there are never more entries than words.
    require(entries.size() <= bytes.size() / 4, "more folder entries than the bytes hold");
    require(names <= bytes.size(), "entry names longer than the bytes");
    (void)CanonCameraController::objectHandlesReplySummary(bytes);
    (void)CanonCameraController::rawReplySummary(RawDecode::objectHandles, bytes);
    return 0;
}
