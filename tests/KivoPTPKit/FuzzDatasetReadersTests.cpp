// Every reader of camera data fed random, truncated and mutated buffers (fixed seed). The
// readers must neither crash nor read past the buffer (the sanitizers watch), nor allocate
// for counts the buffer cannot hold: whatever they return is bounded by the input size.

#include "KivoPTPKit/Wire/DevicePropDesc.h"
#include "KivoPTPKit/Wire/PTPDecoder.h"
#include "KivoPTPKit/Wire/PTPDeviceInfo.h"
#include "KivoPTPKit/Wire/PTPEncoder.h"
#include "KivoPTPKit/Wire/PTPStorageInfo.h"
#include "KivoPTPKit/PTP/PTPTransport.h"
#include "PTPRealData.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace KivoPTPKit;

namespace {

const PTPDataType allTypes[] = {
    PTPDataType::undefined,  PTPDataType::int8,        PTPDataType::uint8,      PTPDataType::int16,
    PTPDataType::uint16,     PTPDataType::int32,       PTPDataType::uint32,     PTPDataType::int64,
    PTPDataType::uint64,     PTPDataType::int128,      PTPDataType::uint128,    PTPDataType::arrayInt8,
    PTPDataType::arrayUInt8, PTPDataType::arrayInt16,  PTPDataType::arrayUInt16, PTPDataType::arrayInt32,
    PTPDataType::arrayUInt32, PTPDataType::arrayInt64, PTPDataType::arrayUInt64, PTPDataType::string,
};

// Runs every reader over `data` and checks that nothing it returns exceeds what the bytes
// could hold.
void readEverything(const QByteArray& data)
{
    const qsizetype n = data.size();
    if (auto desc = DevicePropDesc::parse(data)) {
        if (auto values = desc->allowedValues()) { EXPECT_LE(values->size(), n); }
    }
    if (auto storage = PTPStorageInfo::parse(data)) {
        EXPECT_LE(storage->storageDescription.size(), 255);
        EXPECT_LE(storage->volumeLabel.size(), 255);
        (void)storage->logDescription();
    }
    EXPECT_LE(PTPStorageInfo::parseStorageIDs(data).size(), n / 4);
    if (auto info = PTPDeviceInfo::parse(data)) {
        EXPECT_LE(info->operationsSupported.size(), n / 2);
        EXPECT_LE(info->serialNumber.size(), 255);
    }
    if (auto response = PTPContainer::parseResponse(data)) { EXPECT_LE(response->parameters.size(), n / 4); }

    for (auto type : allTypes) {
        PTPDecoder values(data);
        while (!values.isAtEnd() && values.readValue(type)) {}
        EXPECT_LE(values.offset(), n);
        PTPDecoder arrays(data);
        if (auto list = arrays.readArray(type)) { EXPECT_LE(list->size(), n); }
        EXPECT_LE(arrays.offset(), n);
    }
    PTPDecoder codes(data);
    if (auto list = PTPDeviceInfo::readCodeSet(codes)) { EXPECT_LE(list->size(), n / 2); }
    PTPDecoder handles(data);
    if (auto list = handles.readUInt32Array()) { EXPECT_LE(list->size(), n / 4); }
    PTPDecoder strings(data);
    while (auto text = strings.readString()) { EXPECT_LE(text->size(), 255); }
    EXPECT_LE(strings.offset(), n);
    PTPDecoder mixed(data);
    mixed.skip(3);
    (void)mixed.readBytes(mixed.remaining() + 1);
    (void)mixed.readBytes(mixed.remaining());
    EXPECT_TRUE(mixed.isAtEnd());
}

// Runs the readers over exactly `size` bytes in a heap block of that size, so that reading
// one byte past the end is an AddressSanitizer error (a QByteArray would hide it behind its
// terminating NUL).
void readExactly(const char* bytes, qsizetype size)
{
    std::vector<char> block(bytes, bytes + size);
    readEverything(QByteArray::fromRawData(block.data(), size));
}

QByteArray randomBytes(std::mt19937& rng, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    std::uniform_int_distribution<int> byte(0, 255);
    // Bias towards the values that matter to counts: 0x00 and 0xFF runs.
    std::uniform_int_distribution<int> pick(0, 9);
    for (auto& c : out) {
        const int p = pick(rng);
        c = char(p == 0 ? 0x00 : p == 1 ? 0xFF : byte(rng));
    }
    return out;
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    for (auto name : {"canon-eos-60d-deviceinfo.hex", "canon-eos-r-ptpip-deviceinfo.hex", "nikon-d3x-deviceinfo.hex",
                      "sony-dsc-rx100m7-ptpip-deviceinfo.hex", "samsung-nx1-deviceinfo.hex",
                      "samsung-nx1-storageinfo.hex", "canon-powershot-a2200-storageinfo.hex",
                      "canon-eos-60d-eos-getstorageinfo-9102.hex"})
        out.append(KivoTest::RealData::dataset(QString::fromLatin1(name)));
    // Property descriptions of each form.
    PTPEncoder range;
    for (int v : {0x5007, 0x0004}) range.writeUInt16(quint16(v));
    range.writeUInt8(1);
    for (int v : {280, 300}) range.writeUInt16(quint16(v));
    range.writeUInt8(1);
    for (int v : {100, 800, 10}) range.writeUInt16(quint16(v));
    out.append(range.data());
    PTPEncoder enumeration;
    enumeration.writeUInt16(0xD001);
    enumeration.writeUInt16(0xFFFF);
    enumeration.writeUInt8(1);
    enumeration.writeString(QStringLiteral("a"));
    enumeration.writeString(QStringLiteral("b"));
    enumeration.writeUInt8(2);
    enumeration.writeUInt16(3);
    for (auto s : {"a", "bb", "ccc"}) enumeration.writeString(QString::fromLatin1(s));
    out.append(enumeration.data());
    return out;
}

} // namespace

TEST(FuzzDatasetReaders, RandomBuffers)
{
    std::mt19937 rng(0x4B49564F);
    std::uniform_int_distribution<int> length(0, 600);
    for (int i = 0; i < 3000; ++i) {
        const QByteArray data = randomBytes(rng, length(rng));
        readExactly(data.constData(), data.size());
    }
}

TEST(FuzzDatasetReaders, EveryPrefixOfRealAndSynthesizedDatasets)
{
    for (const auto& seed : seeds()) {
        ASSERT_FALSE(seed.isEmpty());
        for (qsizetype cut = 0; cut <= seed.size(); ++cut) {
            readExactly(seed.constData(), cut);
        }
    }
}

TEST(FuzzDatasetReaders, MutatedDatasets)
{
    std::mt19937 rng(20240102);
    const auto all = seeds();
    std::uniform_int_distribution<int> whichSeed(0, int(all.size()) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> flips(1, 8);
    for (int i = 0; i < 3000; ++i) {
        QByteArray data = all.at(whichSeed(rng));
        std::uniform_int_distribution<qsizetype> at(0, data.size() - 1);
        for (int f = flips(rng); f > 0; --f) data[at(rng)] = char(byte(rng) % 3 == 0 ? 0xFF : byte(rng));
        std::uniform_int_distribution<qsizetype> cut(0, data.size());
        readExactly(data.constData(), cut(rng));
    }
}

TEST(FuzzDatasetReaders, HugeCountsAreRefusedWithoutAllocating)
{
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
        EXPECT_EQ(PTPStorageInfo::parseStorageIDs(data), QList<quint32>{0x00010001});
    }
}
