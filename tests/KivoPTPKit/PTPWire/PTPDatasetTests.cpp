// StorageInfo, storage IDs and DeviceInfo: hand-made edge cases and every captured dataset.

#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPStorageInfo.h"
#include "PTPRealData.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
namespace RealData = KivoTest::RealData;

namespace {
// Builds the 26 fixed bytes of a StorageInfo (2 + 2 + 2 + 8 + 8 + 4) without the two strings that
// may follow. The 64-bit fields are written as two halves, so 0x89ABCDEF and 0x3 read back as
// 0x389ABCDEF.
QByteArray storageHead(quint16 type = 4, quint16 fs = 2, quint16 access = 0)
{
    PTPEncoder e;
    e.writeUInt16(type);
    e.writeUInt16(fs);
    e.writeUInt16(access);
    e.writeUInt32(0x89ABCDEF); // capacity, low word first
    e.writeUInt32(0x3);
    e.writeUInt32(1000);
    e.writeUInt32(0);
    e.writeUInt32(77);
    return e.takeData();
}
} // namespace

TEST(PTPStorageInfo, LenientTextsStrictNumbers)
{
    const auto head = storageHead();
    // Ties the cut below to the layout: left(25) is short by exactly the last byte of the final
    // number.
    ASSERT_EQ(head.size(), 26);
    const auto bare = PTPStorageInfo::parse(head);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->maxCapacity, 0x389ABCDEFull);
    EXPECT_EQ(bare->freeSpaceBytes, 1000u);
    EXPECT_EQ(bare->freeSpaceImages, 77u);
    // Missing strings leave empty texts, while a missing byte in the numbers rejects the whole
    // dataset.
    EXPECT_TRUE(bare->storageDescription.isEmpty());
    EXPECT_TRUE(bare->volumeLabel.isEmpty());
    EXPECT_FALSE(PTPStorageInfo::parse(head.left(25)));

    PTPEncoder e;
    e.writeData(head);
    e.writeString(QStringLiteral("SD"));
    // Nine units need 18 bytes and the next write supplies four. The label comes out empty, but
    // the description read before it survives.
    e.writeUInt8(9); // label promises 9 units, 2 present
    e.writeUInt32(0x00410041);
    const auto cut = PTPStorageInfo::parse(e.data());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->storageDescription, QStringLiteral("SD"));
    EXPECT_TRUE(cut->volumeLabel.isEmpty());
}

TEST(PTPStorageInfo, StorageIDsAndSlots)
{
    PTPEncoder e;
    e.writeUInt32(3);
    e.writeUInt32(0x00010001);
    e.writeUInt32(0x00020001);
    e.writeUInt16(0xFFFF); // half an ID
    // The count says three, but only two whole IDs follow, and those two are kept. This is more
    // lenient than readUInt32Array, which fails on a short buffer.
    EXPECT_EQ(PTPStorageInfo::parseStorageIDs(e.data()), (QList<quint32>{0x00010001, 0x00020001}));
    EXPECT_EQ(PTPStorageInfo::parseStorageIDs(QByteArray()), QList<quint32>());
    // A huge count with nothing behind it gives an empty list.
    EXPECT_EQ(PTPStorageInfo::parseStorageIDs(QByteArray::fromHex("ffffffff")), QList<quint32>());

    // The slot is the upper half of the ID and must be 1 or 2, and the lower half must not be
    // zero: 0x0002FFFF is slot 2, while 0x00010000 has no slot although its upper half is 1.
    const std::pair<quint32, std::optional<int>> cardSlots[] = {
        {0x00010001, 1}, {0x00020001, 2}, {0x0002FFFF, 2}, {0x00010000, std::nullopt},
        {0x00030001, std::nullopt}, {0x00000001, std::nullopt}, {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& [id, slot] : cardSlots) EXPECT_EQ(PTPStorageInfo::slot(id), slot) << std::hex << id;
}

TEST(PTPStorageInfo, LogDescription)
{
    // The "%1" is there on purpose: if the line were built with chained QString::arg() calls, the
    // label would be put into the description's placeholder.
    PTPStorageInfo info{4, 2, 0, 64000000000ull, 1234, 99, QStringLiteral("SD %1"), QStringLiteral("EOS_DIGITAL")};
    EXPECT_EQ(info.logDescription(), QStringLiteral("type 0x4 fs 0x2 access 0x0 capacity 64000000000 free 1234 "
                                                    "freeImages 99 description 'SD %1' label 'EOS_DIGITAL'"));
    // Hex fields are lowercase and not padded: 0x4 above, 0xffff here.
    info.storageType = 0xFFFF;
    EXPECT_TRUE(info.logDescription().startsWith(QStringLiteral("type 0xffff fs")));
}

TEST(PTPStorageInfo, CapturedDatasets)
{
    struct Case {
        const char* file;
        PTPStorageInfo expected;
    };
    const Case cases[] = {
        {"canon-powershot-a2200-storageinfo.hex", {4, 3, 0, 3978952704ull, 3756326912ull, 0xFFFFFFFF, {}, {}}},
        {"samsung-nx1-storageinfo.hex",
         {4, 2, 0, 15923150848ull, 15464103936ull, 0xFFFFFFFF, QStringLiteral("Card"), QStringLiteral("-20001")}},
        // EOS GetStorageInfo (0x9102): the standard layout followed by two zero bytes.
        {"canon-eos-60d-eos-getstorageinfo-9102.hex",
         {4, 3, 0, 31902400512ull, 31889260544ull, 0xFFFFFFFF, QStringLiteral("SD"), {}}},
        {"canon-eos-r-ptpip-eos-getstorageinfo-9102.hex",
         {4, 3, 0, 127831900160ull, 83012485120ull, 0xFFFFFFFF, QStringLiteral("SD"), {}}},
    };
    for (const auto& c : cases) {
        const auto data = RealData::dataset(QString::fromLatin1(c.file));
        // The loader returns empty bytes for a file it cannot open, so this tells a missing
        // capture apart from a parser failure.
        ASSERT_FALSE(data.isEmpty()) << c.file;
        EXPECT_EQ(PTPStorageInfo::parse(data), c.expected) << c.file;
    }
}

TEST(PTPDeviceInfo, ReadCodeSetIsAllOrNothing)
{
    PTPDecoder empty(QByteArray::fromHex("00000000"));
    EXPECT_EQ(PTPDeviceInfo::readCodeSet(empty), QList<quint16>());
    // Reads as count 3, then 0x1002, 0x1001, 0x1002: order and duplicates are kept.
    // QByteArray::fromHex skips the spaces.
    PTPDecoder ordered(QByteArray::fromHex("03000000 0210 0110 0210"));
    EXPECT_EQ(PTPDeviceInfo::readCodeSet(ordered), (QList<quint16>{0x1002, 0x1001, 0x1002}));
    // The third code has one of its two bytes, and the two complete codes are not returned either.
    PTPDecoder cut(QByteArray::fromHex("03000000 0210 0110 02"));
    EXPECT_FALSE(PTPDeviceInfo::readCodeSet(cut));
    PTPDecoder none(QByteArray::fromHex("0300"));
    EXPECT_FALSE(PTPDeviceInfo::readCodeSet(none));
}

namespace {
// Expected values for one captured dataset. The lists are checked by size, and someOperations
// samples a few codes to show that the contents were read correctly too.
struct DeviceInfoFacts {
    const char* file;
    quint32 vendorExtensionID;
    int operations, events, properties;
    QList<quint16> someOperations;
    const char* manufacturer;
    const char* model;
    const char* deviceVersion;
    const char* serialNumber;
    bool isCanon;
};

// Writes the fields in wire order and can end early in two ways: without the serial number, which
// the parser tolerates, or inside the event list, which it does not.
QByteArray synthesizedDeviceInfo(bool withSerial, bool cutEvents)
{
    PTPEncoder e;
    e.writeUInt16(100);
    e.writeUInt32(6);
    e.writeUInt16(100);
    e.writeString(QString());
    e.writeUInt16(0);
    e.writeUInt32(2);
    e.writeUInt16(0x1001);
    e.writeUInt16(0x90C7);
    e.writeUInt32(3);
    e.writeUInt16(0x4002);
    // Leaves a list that promises three events and holds one.
    if (cutEvents) return e.takeData();
    e.writeUInt16(0x4006);
    e.writeUInt16(0x4002); // duplicate
    e.writeUInt32(0);
    e.writeUInt32(0);
    e.writeUInt32(1);
    e.writeUInt16(0x3801);
    e.writeString(QStringLiteral("Nikon Corporation"));
    e.writeString(QStringLiteral("Z 6"));
    e.writeString(QStringLiteral("V1.00"));
    if (withSerial) e.writeString(QStringLiteral("3001234"));
    return e.takeData();
}
} // namespace

TEST(PTPDeviceInfo, Leniency)
{
    const auto full = PTPDeviceInfo::parse(synthesizedDeviceInfo(true, false));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->serialNumber, QStringLiteral("3001234"));
    // The event list has three entries with 0x4002 twice; the set keeps two.
    EXPECT_EQ(full->eventsSupported, (QSet<quint16>{0x4002, 0x4006}));
    EXPECT_TRUE(full->devicePropertiesSupported.isEmpty());
    EXPECT_TRUE(full->supports(NikonOpCode::getEvent));
    EXPECT_FALSE(full->supports(NikonOpCode::deviceReady));
    EXPECT_TRUE(full->supports(quint16(0x1001)));
    EXPECT_FALSE(full->isCanon());

    const auto noSerial = PTPDeviceInfo::parse(synthesizedDeviceInfo(false, false));
    ASSERT_TRUE(noSerial);
    EXPECT_EQ(noSerial->model, QStringLiteral("Z 6"));
    EXPECT_TRUE(noSerial->serialNumber.isEmpty());

    EXPECT_FALSE(PTPDeviceInfo::parse(synthesizedDeviceInfo(true, true)));
    const auto whole = synthesizedDeviceInfo(true, false);
    // The operation list starts at byte 11 (2 + 4 + 2 + 1 + 2), so each of these cuts ends before
    // its count and there is nothing to build on.
    for (qsizetype cut : {0, 1, 6, 8, 9, 10, 11})
        EXPECT_FALSE(PTPDeviceInfo::parse(whole.left(cut))) << cut;

    PTPDeviceInfo info;
    // The match ignores case and whatever follows the name, as Canon bodies spell their maker
    // differently.
    for (auto text : {"Canon Inc.", "CANON", "Canon.Inc"}) {
        info.manufacturer = QString::fromLatin1(text);
        EXPECT_TRUE(info.isCanon()) << text;
    }
    info.manufacturer.clear();
    EXPECT_FALSE(info.isCanon());
    // An info that was never parsed has no operations, so it supports none of these codes.
    for (quint16 code = 0x1000; code < 0x1010; ++code) EXPECT_FALSE(info.supports(code));
}

TEST(PTPDeviceInfo, CapturedDatasets)
{
    // The Samsung manufacturer ends in a space, which shows that texts are kept as sent and not
    // trimmed. Its serial number is empty, yet the dataset is complete enough to parse.
    const DeviceInfoFacts cases[] = {
        {"canon-eos-60d-deviceinfo.hex", 6, 87, 7, 5, {0x1014, 0x1001, 0x905F}, "Canon Inc.", "Canon EOS 60D", "3-1.1.0",
         "596bbf9a935147d6842d8d8e28fe8fb5", true},
        {"canon-eos-r-ptpip-deviceinfo.hex", 6, 170, 19, 5, {0x1002, 0x1003, 0x9060}, "Canon.Inc", "Canon EOS R",
         "3-1.8.0", "36f2378d151f4f6db3af5463e6b6d575", true},
        {"canon-powershot-a2200-deviceinfo.hex", 6, 53, 16, 22, {0x1014, 0x905D}, "Canon Inc.", "Canon PowerShot A2200",
         "1-10.0.1.0", "FB509D41EA494A5D9B8A47C24FA51615", true},
        {"canon-powershot-g5x-deviceinfo.hex", 6, 71, 17, 25, {0x1014, 0x905D}, "Canon Inc.", "Canon PowerShot G5 X",
         "1-14.0.1.0", "9BB3F3CAB14D99841F9C9EB6F8209D87", true},
        {"nikon-d3x-deviceinfo.hex", 6, 46, 15, 21, {0x1001, 0x9805}, "Nikon Corporation", "D3X", "V1.01", "5026762",
         false},
        {"sony-dsc-rx100m7-ptpip-deviceinfo.hex", 0x11, 27, 12, 0, {0x1001, 0x9805}, "Sony Corporation", "DSC-RX100M7",
         "1.00", "00000000000000008081886002895251", false},
        {"samsung-nx1-deviceinfo.hex", 0, 21, 4, 5, {0x1001, 0x9104}, "SAMSUNG Electronics Co. Ltd. ", "SAMSUNG NX1",
         "V1.0", "", false},
    };
    for (const auto& c : cases) {
        // Adds the file name to each failure below, since the checks themselves do not say which
        // capture they ran on.
        SCOPED_TRACE(c.file);
        const auto data = RealData::dataset(QString::fromLatin1(c.file));
        ASSERT_FALSE(data.isEmpty());
        const auto info = PTPDeviceInfo::parse(data);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->vendorExtensionID, c.vendorExtensionID);
        EXPECT_EQ(info->operationsSupported.size(), c.operations);
        EXPECT_EQ(info->eventsSupported.size(), c.events);
        EXPECT_EQ(info->devicePropertiesSupported.size(), c.properties);
        for (quint16 op : c.someOperations) EXPECT_TRUE(info->supports(op)) << std::hex << op;
        EXPECT_EQ(info->manufacturer, QString::fromLatin1(c.manufacturer));
        EXPECT_EQ(info->model, QString::fromLatin1(c.model));
        EXPECT_EQ(info->deviceVersion, QString::fromLatin1(c.deviceVersion));
        EXPECT_EQ(info->serialNumber, QString::fromLatin1(c.serialNumber));
        EXPECT_EQ(info->isCanon(), c.isCanon);
    }
}

TEST(PTPDeviceInfo, CapturedNikonBodyAdvertisesItsVendorOperations)
{
    const auto d3x = PTPDeviceInfo::parse(RealData::dataset(QStringLiteral("nikon-d3x-deviceinfo.hex")));
    ASSERT_TRUE(d3x);
    for (auto op : {NikonOpCode::getEvent, NikonOpCode::deviceReady, NikonOpCode::initiateCaptureRecInMedia,
                    NikonOpCode::changeCameraMode, NikonOpCode::startLiveView})
        EXPECT_TRUE(d3x->supports(op)) << std::hex << rawValue(op);
    // These are absent from the captured list, so supports() has to go by what the body advertises
    // and not by its maker.
    for (auto op : {NikonOpCode::getEventEx, NikonOpCode::getLiveViewImageEx, NikonOpCode::getPartialObjectEx})
        EXPECT_FALSE(d3x->supports(op)) << std::hex << rawValue(op);
    // The vendor extension id names Microsoft on this body; only the manufacturer text tells.
    EXPECT_EQ(d3x->vendorExtensionID, 6u);
    // The Canon captures carry the same extension id 6, so a check based on that id would take
    // this Nikon for a Canon.
    EXPECT_FALSE(d3x->isCanon());
}

TEST(PTPDeviceInfo, CapturedIncompleteDatasets)
{
    // Cut inside SerialNumber: everything before it is kept, the serial number is empty.
    const auto rebel = PTPDeviceInfo::parse(RealData::dataset(QStringLiteral("canon-eos-rebelt6-deviceinfo-TRUNCATED.hex")));
    ASSERT_TRUE(rebel);
    // The code lists come before the strings in the dataset, so a cut in the last string leaves
    // their counts complete.
    EXPECT_EQ(rebel->operationsSupported.size(), 167);
    EXPECT_EQ(rebel->eventsSupported.size(), 7);
    EXPECT_EQ(rebel->devicePropertiesSupported.size(), 5);
    EXPECT_EQ(rebel->manufacturer, QStringLiteral("Canon Inc."));
    EXPECT_EQ(rebel->model, QStringLiteral("Canon EOS Rebel T6"));
    EXPECT_EQ(rebel->deviceVersion, QStringLiteral("3-1.1.0"));
    EXPECT_TRUE(rebel->serialNumber.isEmpty());
    EXPECT_TRUE(rebel->isCanon());

    // Cut inside VendorExtensionDesc: no operation list, so no DeviceInfo.
    const auto z8 = RealData::dataset(QStringLiteral("nikon-z8-ptpip-deviceinfo-PARTIAL.hex"));
    // Needed because empty bytes do not parse either: without this check a missing file would let
    // the test pass.
    ASSERT_FALSE(z8.isEmpty());
    EXPECT_FALSE(PTPDeviceInfo::parse(z8));
}
