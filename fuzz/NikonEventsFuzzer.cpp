// Nikon event replies: GetEvent (0x90C7) records and GetEventEx (0x941C) records with their
// extra parameters. The records read must fit in the bytes.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Nikon/Protocol/NikonEvent.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    const qsizetype n = bytes.size();
    const auto events = NikonEvent::parseAll(bytes);
    require(events.size() <= std::max<qsizetype>(n - 2, 0) / 6, "more GetEvent records than the bytes hold");
    for (const auto& e : events) (void)e.summary();
    qsizetype parameters = 0;
    for (const auto& e : NikonEvent::parseAllEx(bytes)) {
        parameters += 1 + e.extraParams.size();
        (void)e.summary();
    }
    require(parameters <= n / 4, "more GetEventEx parameters than the bytes hold");
    return 0;
}
