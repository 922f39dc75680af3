// Nikon property descriptions (GetDevicePropDesc replies, lenient reader) and the labels the
// formatter gives their values, for the property itself and the ones with tables of their own.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const auto desc = NikonPropDesc::parse(bytes);
    if (!desc) return 0;
    require(desc->choices.size() <= bytes.size(), "more choices than bytes");
    const auto choices = desc->choiceUInt32s();
    require(choices.size() <= desc->choices.size(), "more unsigned choices than choices");
    const quint32 current = desc->currentUInt32().value_or(0);
    for (quint16 code : {desc->code, quint16(0x5004), quint16(0x5005), quint16(0x5007), quint16(0x500D),
                         quint16(0x500E), quint16(0x500F), quint16(0xD100)})
        (void)NikonPropertyFormatter::label(code, current, choices);
    return 0;
}
