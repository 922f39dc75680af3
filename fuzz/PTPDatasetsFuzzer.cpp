// The standard PTP datasets and every PTPDecoder read: DeviceInfo, StorageInfo and the storage
// id list, ObjectInfo (the standard reader and the Nikon and Sony ones), DevicePropDesc, the
// response container, values and arrays of every data type, strings and byte runs. Whatever a
// reader returns must be bounded by the bytes it was given.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Nikon/Protocol/NikonObjectInfo.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "PTPWire/DevicePropDesc.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPObjectInfo.h"
#include "PTPWire/PTPStorageInfo.h"
#include "ReaderSeeds.h"

using namespace KivoPTPKit;
using KivoFuzz::require;

namespace {

// The readers all start at the first byte of the same data, so one input is tried as several kinds
// of dataset. A refusal is a normal result and passes; the bounds are checked on what a reader
// accepts.
void readDatasets(const QByteArray& data)
{
    const qsizetype n = data.size();
    if (const auto info = PTPDeviceInfo::parse(data)) {
        // An operation code takes two bytes, so 10 bytes can never yield more than 5 operations.
        require(info->operationsSupported.size() <= n / 2, "DeviceInfo: more operations than the bytes hold");
        // A PTP string starts with a one-byte character count, which caps it at 255.
        require(info->serialNumber.size() <= 255, "DeviceInfo: serial number longer than a PTP string");
    }
    if (const auto storage = PTPStorageInfo::parse(data)) {
        require(storage->storageDescription.size() <= 255, "StorageInfo: description longer than a PTP string");
        (void)storage->logDescription();
    }
    require(PTPStorageInfo::parseStorageIDs(data).size() <= n / 4, "storage ids: more ids than the bytes hold");
    if (const auto object = PTPObjectInfo::parse(data))
        require(object->filename.size() <= 255, "ObjectInfo: file name longer than a PTP string");
    if (const auto object = NikonObjectInfo::parse(data))
        require(object->filename.size() <= 255, "Nikon ObjectInfo: file name longer than a PTP string");
    if (const auto object = SonyObjectInfo::parse(data)) {
        require(object->filename.size() <= 255, "Sony ObjectInfo: file name longer than a PTP string");
        (void)object->isJPEG();
    }
    if (const auto desc = DevicePropDesc::parse(data)) {
        // The smallest PTP values are one byte wide, so the bound is the byte count itself, not a
        // half or a quarter of it.
        if (const auto values = desc->allowedValues())
            require(values->size() <= n, "DevicePropDesc: more allowed values than bytes");
        (void)desc->currentValue.description();
    }
    if (const auto response = PTPContainer::parseResponse(data))
        require(response->parameters.size() <= n / 4, "response: more parameters than the bytes hold");
}

// A decoder carries its read offset along, so each kind of read gets a fresh one; a shared decoder
// would begin where the read before it stopped.
void readWithDecoder(const QByteArray& data)
{
    const qsizetype n = data.size();
    for (const auto type : KivoTest::ReaderSeeds::allDataTypes) {
        PTPDecoder values(data);
        while (!values.isAtEnd()) {
            const auto value = values.readValue(type);
            // Without this exit, a refused value that leaves the offset where it was would repeat
            // for ever, for instance a four-byte type with three bytes left.
            if (!value) break;
            (void)value->description();
            (void)value->asUInt32();
        }
        require(values.offset() <= n, "decoder: offset past the end");
        PTPDecoder arrays(data);
        if (const auto list = arrays.readArray(type)) require(list->size() <= n, "decoder: array larger than the bytes");
        require(arrays.offset() <= n, "decoder: offset past the end");
    }
    PTPDecoder codes(data);
    if (const auto list = PTPDeviceInfo::readCodeSet(codes)) require(list->size() <= n / 2, "code set larger than the bytes");
    PTPDecoder words(data);
    if (const auto list = words.readUInt16Array()) require(list->size() <= n / 2, "u16 array larger than the bytes");
    PTPDecoder set(data);
    if (const auto list = set.readUInt16Set()) require(list->size() <= n / 2, "u16 set larger than the bytes");
    PTPDecoder handles(data);
    if (const auto list = handles.readUInt32Array()) require(list->size() <= n / 4, "u32 array larger than the bytes");
    // The loop counts on a successful read moving the offset: even an empty PTP string uses up its
    // count byte, so the data runs out in the end.
    PTPDecoder strings(data);
    while (const auto text = strings.readString()) require(text->size() <= 255, "string longer than a PTP string");
    require(strings.offset() <= n, "decoder: offset past the end");
    PTPDecoder mixed(data);
    // With 10 bytes this stands at 3, asks for 8 of the remaining 7, then for exactly what is
    // left. Whatever the oversized request does, the end must be reached. Inputs under three bytes
    // also try a skip past the end.
    mixed.skip(3);
    (void)mixed.readBytes(mixed.remaining() + 1);
    (void)mixed.readBytes(mixed.remaining());
    require(mixed.isAtEnd(), "decoder: not at the end after reading all that remains");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = KivoFuzz::view(data, size);
    readDatasets(bytes);
    readWithDecoder(bytes);
    return 0;
}
