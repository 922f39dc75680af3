// The Sony property list (GetAllDevicePropData, 0x9209): one forward pass over entries of every
// data type and form, with the card-slot entries kept raw. What is read must fit the bytes, and
// the short reader must agree with the detailed one.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const qsizetype n = bytes.size();
    const SonyPropDump dump = SonyPropDesc::parseAllDetailed(bytes, SonyCameraController::cardSlotCodes());
    // The smallest entry is 8 bytes (code, type, flags, two 1-byte values, form).
    require(dump.props.size() + dump.skippedCodes.size() <= n / 8 + 1, "more entries than the bytes hold");
    for (const auto& raw : dump.raw) require(raw.size() <= n, "raw entry longer than the bytes");
    for (const auto& p : dump.props) {
        require(p.choices.size() <= n, "more choices than bytes");
        (void)p.currentUInt32();
        (void)p.choiceUInt32s();
        (void)p.isWritable();
    }
    require(SonyPropDesc::parseAll(bytes) == dump.props, "the two property-list readers disagree");
    return 0;
}
