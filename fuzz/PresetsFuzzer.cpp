// Preset files and preset export bundles (JSON from the user's disk). Whatever a reader accepts
// must be written and read back unchanged, and no number may reach an integer out of range
// (the sanitizers watch the conversions).

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Presets/CameraPreset.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    QString reason;
    if (const auto bundle = CameraPresetStore::decodeBundle(bytes, &reason)) {
        require(CameraPresetStore::decodeBundle(CameraPresetStore::encodeBundle(*bundle)) == bundle,
                "bundle changes when written and read again");
    } else {
        require(!reason.isEmpty(), "bundle refused without a reason");
    }
    if (const auto preset = CameraPreset::decode(bytes))
        require(CameraPreset::decode(preset->encode()) == preset, "preset changes when written and read again");
    return 0;
}
