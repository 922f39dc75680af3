// Every reader of camera data fed random, truncated and mutated buffers (fixed seed). The
// readers must neither crash nor read past the buffer (the sanitizers watch), nor allocate
// for counts the buffer cannot hold: whatever they return is bounded by the input size.

#include "PTPWire/DevicePropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonEvent.h"
#include "KivoPTPKit/Nikon/Protocol/NikonObjectInfo.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"
#include "KivoPTPKit/Nikon/Protocol/NikonRawCommands.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPStorageInfo.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "TestSupport/Fuzz.h"
#include "PTPRealData.h"
#include "ReaderSeeds.h"
#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace KivoPTPKit;

namespace {

// The Nikon readers: event records, ObjectInfo, property descriptions and their labels.
void readNikon(const QByteArray& data)
{
    const qsizetype n = data.size();
    const auto events = NikonEvent::parseAll(data);
    // Two bytes of count, then six for each record: 14 bytes hold at most (14 - 2) / 6 = 2 events.
    // The max keeps the subtraction from going below zero for buffers of 0 or 1 byte.
    EXPECT_LE(events.size(), std::max<qsizetype>(n - 2, 0) / 6);
    // Called only for the reads it makes; the text itself does not matter here.
    for (const auto& e : events) (void)e.summary();
    qsizetype parameters = 0;
    for (const auto& e : NikonEvent::parseAllEx(data)) {
        // One for the event itself plus its extra parameters, so a parameter count believed
        // without the bytes behind it would break the n / 4 bound below.
        parameters += 1 + e.extraParams.size();
        (void)e.summary();
    }
    EXPECT_LE(parameters, n / 4);
    if (const auto info = NikonObjectInfo::parse(data)) {
        EXPECT_GE(n, 42);
        // A PTP string starts with a one-byte character count, so no name can be longer than 255.
        EXPECT_LE(info->filename.size(), 255);
    }
    if (const auto desc = NikonPropDesc::parse(data)) {
        EXPECT_LE(desc->choices.size(), n);
        const auto choices = desc->choiceUInt32s();
        // The fixed codes are tried beside the description's own, since random bytes would seldom
        // produce them; the formatter thus meets arbitrary values and choices under each. A
        // current value that does not fit a uint32 reading becomes 0.
        for (quint16 code : {desc->code, quint16(0x5004), quint16(0x5007), quint16(0x500D)})
            (void)NikonPropertyFormatter::label(code, desc->currentUInt32().value_or(0), choices);
    }
    // The bench's details: the fixed-size kinds stay short whatever came; lists grow with the bytes.
    using D = NikonRawDecode;
    // One cap for any input size. A decode that gives no detail counts as an empty string and
    // passes.
    for (const D decode : {D::propValue(PTPDataType::string), D::propValue(PTPDataType::uint32), D::uint32Array(), D::hexDump(),
                           D::objectInfo(), D::propDesc()})
        EXPECT_LE(rawDetail(decode, data).value_or(QString()).size(), 1200);
    // These grow with the input, so the cap does too: 200 characters for an empty buffer, 200 + 16
    // * 10 = 360 for ten bytes.
    for (const D decode : {D::deviceInfo(), D::uint16Array(), D::events(), D::eventsEx()})
        EXPECT_LE(rawDetail(decode, data).value_or(QString()).size(), 200 + 16 * n);
}

// Runs every reader over `data` and checks that nothing it returns exceeds what the bytes
// could hold.
void readEverything(const QByteArray& data)
{
    const qsizetype n = data.size();
    readNikon(data);
    if (auto desc = DevicePropDesc::parse(data)) {
        // The smallest element takes one byte, so there can never be more values than bytes.
        if (auto values = desc->allowedValues()) { EXPECT_LE(values->size(), n); }
    }
    if (auto storage = PTPStorageInfo::parse(data)) {
        EXPECT_LE(storage->storageDescription.size(), 255);
        EXPECT_LE(storage->volumeLabel.size(), 255);
        (void)storage->logDescription();
    }
    // Storage IDs are four bytes each: a 10-byte buffer may give two at most.
    EXPECT_LE(PTPStorageInfo::parseStorageIDs(data).size(), n / 4);
    if (auto info = PTPDeviceInfo::parse(data)) {
        EXPECT_LE(info->operationsSupported.size(), n / 2);
        EXPECT_LE(info->serialNumber.size(), 255);
    }
    if (auto response = PTPContainer::parseResponse(data)) { EXPECT_LE(response->parameters.size(), n / 4); }

    for (auto type : KivoTest::ReaderSeeds::allDataTypes) {
        PTPDecoder values(data);
        // Ends when the buffer is used up or a value cannot be read, so each successful read has
        // to move the offset or the loop would never finish.
        while (!values.isAtEnd() && values.readValue(type)) {}
        EXPECT_LE(values.offset(), n);
        // A fresh decoder, because the one above has already moved through the data.
        PTPDecoder arrays(data);
        if (auto list = arrays.readArray(type)) { EXPECT_LE(list->size(), n); }
        EXPECT_LE(arrays.offset(), n);
    }
    PTPDecoder codes(data);
    // Codes are 16 bits wide, hence n / 2 here and n / 4 for the 32-bit handles below.
    if (auto list = PTPDeviceInfo::readCodeSet(codes)) { EXPECT_LE(list->size(), n / 2); }
    PTPDecoder handles(data);
    if (auto list = handles.readUInt32Array()) { EXPECT_LE(list->size(), n / 4); }
    PTPDecoder strings(data);
    // No end check is needed: at the end of the data readString has to return nothing, and that
    // stops the loop.
    while (auto text = strings.readString()) { EXPECT_LE(text->size(), 255); }
    EXPECT_LE(strings.offset(), n);
    PTPDecoder mixed(data);
    // The skip is tried on buffers shorter than three bytes too. After it comes a request for one
    // byte more than is left, then one for exactly the rest; whatever the first did, the decoder
    // must finish at the end.
    mixed.skip(3);
    (void)mixed.readBytes(mixed.remaining() + 1);
    (void)mixed.readBytes(mixed.remaining());
    EXPECT_TRUE(mixed.isAtEnd());
}

// Runs the readers over a heap copy of exactly `size` bytes, so that a cut seed is not followed in
// memory by the rest of the seed.
void readExactly(const char* bytes, qsizetype size)
{
    KivoTest::Fuzz::readExactly(readEverything, bytes, size);
}

// Recorded replies together with synthesized ones. None may be empty: the mutation harness picks a
// byte index from 0 to size - 1, which has no valid range for an empty seed.
QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    for (auto name : {"canon-eos-60d-deviceinfo.hex", "canon-eos-r-ptpip-deviceinfo.hex", "nikon-d3x-deviceinfo.hex",
                      "sony-dsc-rx100m7-ptpip-deviceinfo.hex", "samsung-nx1-deviceinfo.hex",
                      "samsung-nx1-storageinfo.hex", "canon-powershot-a2200-storageinfo.hex",
                      "canon-eos-60d-eos-getstorageinfo-9102.hex", "nikon-d3x-getevent-90c7-empty.hex"})
        out.append(KivoTest::RealData::dataset(QString::fromLatin1(name)));
    out += KivoTest::ReaderSeeds::propertyDescriptions();
    out += KivoTest::ReaderSeeds::nikonEventReplies();
    out.append(KivoTest::ReaderSeeds::objectInfo());
    return out;
}

} // namespace

TEST(FuzzDatasetReaders, RandomBuffers)
{
    KivoTest::LogCapture quiet(KivoLog::LogLevel::error); // the readers' truncation lines
    // 3000 buffers with lengths drawn from 0 to 600.
    KivoTest::Fuzz::randomBuffers(readEverything, 0x4B49564F, 600, 3000);
}

TEST(FuzzDatasetReaders, EveryPrefixOfRealAndSynthesizedDatasets)
{
    KivoTest::LogCapture quiet(KivoLog::LogLevel::error); // the readers' truncation lines
    for (const auto& seed : seeds()) {
        ASSERT_FALSE(seed.isEmpty());
        // Both ends are included, the empty buffer and the whole dataset, so a seed of 100 bytes
        // is read 101 times.
        for (qsizetype cut = 0; cut <= seed.size(); ++cut) {
            readExactly(seed.constData(), cut);
        }
    }
}

TEST(FuzzDatasetReaders, MutatedDatasets)
{
    KivoTest::LogCapture quiet(KivoLog::LogLevel::error); // the readers' truncation lines
    // Each of the 3000 rounds changes its own copy of a seed, so mutations do not pile up from one
    // round to the next.
    KivoTest::Fuzz::mutatedBuffers(readEverything, 20240102, seeds(), 3000);
}

TEST(FuzzDatasetReaders, NikonHeadersAllocateOnlyForWhatIsThere)
{
    KivoTest::LogCapture log(KivoLog::LogLevel::error);
    // The count claims 65535 events, but the six bytes that follow have room for one.
    QByteArray events("\xFF\xFF", 2);
    events += QByteArray(6, '\x01');
    // Capacity is checked instead of size: the size would be right even if memory for all 65535
    // had been reserved first.
    EXPECT_LE(NikonEvent::parseAll(events).capacity(), 1);
    EXPECT_EQ(NikonEvent::parseAllEx(events).size(), 1);
    PTPEncoder desc;
    for (quint16 v : {0x5007, 0x0006}) desc.writeUInt16(v);
    desc.writeUInt8(1);
    for (quint32 v : {1u, 2u}) desc.writeUInt32(v);
    desc.writeUInt8(2);
    // Announces 65535 choices, while only a single 32-bit value follows.
    desc.writeUInt16(0xFFFF);
    desc.writeUInt32(3);
    const auto parsed = NikonPropDesc::parse(desc.data());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->choices.size(), 1);
    EXPECT_LE(parsed->choices.capacity(), 1);
}

TEST(FuzzDatasetReaders, HugeCountsAreRefusedWithoutAllocating)
{
    // Multiplying by the element size may wrap in 32 bits: 0x80000000 * 4 is 0, which would seem
    // to fit. 1000 wraps nowhere but still needs 4000 bytes where four remain.
    for (quint32 count : {0xFFFFFFFFu, 0x80000000u, 0x10000000u, 1000u}) {
        PTPEncoder e;
        e.writeUInt32(count);
        e.writeUInt32(0x00010001);
        const QByteArray data = e.data();
        PTPDecoder a(data);
        EXPECT_FALSE(a.readUInt32Array());
        PTPDecoder b(data);
        EXPECT_FALSE(b.readArray(PTPDataType::string));
        PTPDecoder c(data);
        EXPECT_FALSE(PTPDeviceInfo::readCodeSet(c));
        // Unlike the array readers, this one does not refuse the list: it keeps the one ID that is
        // really there.
        EXPECT_EQ(PTPStorageInfo::parseStorageIDs(data), QList<quint32>{0x00010001});
    }
}
