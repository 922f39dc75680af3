// The identity window's DeviceInfo reader: a table of built datasets (every cut, string counts,
// zero units, surrogates, arrays) and every DeviceInfo captured from a real body.

#include "KivoPTPKit/PTPRealData.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "KivoPtpCamera/Identity/PTPDeviceInfo.h"
#include "TestSupport/Fuzz.h"

#include <QSet>
#include <QtEndian>
#include <gtest/gtest.h>

using KivoPtpCamera::PTPDeviceInfo;

namespace {

// Builds a raw little-endian dataset field by field, each helper appending to bytes, so the order
// of the calls is the order of the fields on the wire.
struct Dataset {
    QByteArray bytes;
    void u16(quint16 v) { char b[2]; qToLittleEndian(v, b); bytes.append(b, 2); }
    void u32(quint32 v) { char b[4]; qToLittleEndian(v, b); bytes.append(b, 4); }
    // A 32-bit element count, then the 16-bit codes. An empty list still takes four bytes, the
    // zero count.
    void array(const QList<quint16>& codes) { u32(quint32(codes.size())); for (quint16 c : codes) u16(c); }
    // A string given as its count byte and its units exactly.
    void units(quint8 count, const QList<quint16>& us) { bytes.append(char(count)); for (quint16 u : us) u16(u); }
    // The count byte includes the terminating zero unit: "Body" is written as count 5 and five
    // units, 11 bytes in all. An empty QString gives count 1 with a lone zero unit, not count 0,
    // so the count 0 case has to go through units().
    void text(const QString& s) { units(quint8(s.size() + 1), [&] { QList<quint16> u; for (QChar c : s) u << c.unicode(); u << 0; return u; }()); }
};

// A dataset whose last field is a SerialNumber given by count and units.
QByteArray dataset(quint8 serialCount, const QList<quint16>& serialUnits, QList<quint16> modelUnits = {})
{
    // The reader has to walk through the variable-length fields to reach the serial number, so an
    // error in an earlier length shifts everything after it. Keep the order and sizes here in step
    // with the operationsAt offset computed in the test below.
    Dataset d;
    d.u16(100);
    d.u32(11);
    d.u16(100);
    d.text(QStringLiteral("vendor ext"));
    d.u16(0);
    // 0x1001 appears twice on purpose: the expected list repeats it, which proves that the reader
    // keeps order and duplicates.
    d.array({0x1001, 0x1015, 0x1001});
    d.array({0x4002});
    d.array({0x5001, 0xD001, 0xD001});
    d.array({0x3801});
    d.array({});
    d.text(QStringLiteral("Maker"));
    // An empty list selects the default model, so a caller cannot ask for a model with no units at
    // all.
    if (modelUnits.isEmpty()) d.text(QStringLiteral("Body"));
    else d.units(quint8(modelUnits.size()), modelUnits);
    d.text(QStringLiteral("1.0"));
    d.units(serialCount, serialUnits);
    return d.bytes;
}

} // namespace

TEST(CameraIdentityReader, FieldsStringsAndCuts)
{
    // Count 4 covers three letters and the terminator, which is why the expected serial number has
    // three characters.
    const QByteArray full = dataset(4, {'A', 'B', 'C', 0});
    const auto info = PTPDeviceInfo::fromData(full);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->manufacturer, "Maker");
    EXPECT_EQ(info->model, "Body");
    EXPECT_EQ(info->deviceVersion, "1.0");
    EXPECT_EQ(info->serialNumber, "ABC");
    EXPECT_EQ(info->operationsSupported, (QList<quint16>{0x1001, 0x1015, 0x1001}));
    EXPECT_EQ(info->devicePropertiesSupported, (QList<quint16>{0x5001, 0xD001, 0xD001}));

    // Bytes after the serial number are never looked at.
    const auto longer = PTPDeviceInfo::fromData(full + QByteArray("\xff\xff\x07", 3));
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->serialNumber, "ABC");
    // A cut at every offset before the end of SerialNumber, inside its units included.
    for (qsizetype cut = 0; cut < full.size(); ++cut)
        EXPECT_FALSE(PTPDeviceInfo::fromData(full.left(cut))) << "cut at " << cut;

    // count and units are passed apart so that a row can make them describe an unterminated or
    // doubly terminated string. An empty model list leaves the dataset's default "Body" in place.
    struct Case { const char* what; quint8 count; QList<quint16> units; QList<quint16> model; QString serial; QString modelText; };
    // At most one trailing zero unit is dropped. Count 5 with A, B, C, 0, 0 reads as four
    // characters, the last of them U+0000, while count 3 with no zero keeps all three letters. The
    // surrogate row damages the model rather than the serial, and the intact "XYZ" shows that the
    // fields behind it are still read at the right offset.
    const Case cases[] = {
        {"count 0 is the empty string", 0, {}, {}, "", "Body"},
        {"count 3 without a terminator keeps every unit", 3, {'A', 'B', 'C'}, {}, "ABC", "Body"},
        {"two zero units keep one", 5, {'A', 'B', 'C', 0, 0}, {}, QString("ABC") + QChar(0), "Body"},
        {"a lone high surrogate becomes U+FFFD", 4, {'X', 'Y', 'Z', 0}, {'M', 0xD83D, 'x', 0}, "XYZ", QString("M") + QChar(0xFFFD) + "x"},
    };
    for (const Case& c : cases) {
        const auto read = PTPDeviceInfo::fromData(dataset(c.count, c.units, c.model));
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->serialNumber, c.serial) << c.what;
        EXPECT_EQ(read->model, c.modelText) << c.what;
    }

    // An operations count that promises more than the buffer holds (0x7FFFFFFF elements).
    QByteArray huge = full;
    // The offset of the operations count: 2 + 4 + 2 bytes of integers, then the string "vendor
    // ext" as one count byte and 11 units (10 letters and the terminator), then a 16-bit value.
    // That is 8 + 23 + 2 = 33.
    const qsizetype operationsAt = 2 + 4 + 2 + 1 + 2 * 11 + 2;
    // At two bytes an element this promises 4294967294 bytes, which would be -2 in signed 32-bit
    // arithmetic, so the length check must not be computed in that width.
    qToLittleEndian<quint32>(0x7FFFFFFF, huge.data() + operationsAt);
    EXPECT_FALSE(PTPDeviceInfo::fromData(huge));
    EXPECT_FALSE(PTPDeviceInfo::fromData(QByteArray()));
}

TEST(CameraIdentityReader, EveryCapturedDeviceInfo)
{
    using namespace KivoTest::RealData;
    // ptpip selects the loader for the capture. Where complete is false the reader must return
    // nothing, so model and serial are left empty and are not compared.
    struct Item { const char* file; bool ptpip; bool complete; const char* model; const char* serial; };
    const Item items[] = {
        {"canon-eos-60d-deviceinfo.hex", false, true, "Canon EOS 60D", "596bbf9a935147d6842d8d8e28fe8fb5"},
        {"canon-powershot-a2200-deviceinfo.hex", false, true, "Canon PowerShot A2200", "FB509D41EA494A5D9B8A47C24FA51615"},
        {"canon-powershot-g5x-deviceinfo.hex", false, true, "Canon PowerShot G5 X", "9BB3F3CAB14D99841F9C9EB6F8209D87"},
        {"nikon-d3x-deviceinfo.hex", false, true, "D3X", "5026762"},
        {"samsung-nx1-deviceinfo.hex", false, true, "SAMSUNG NX1", ""},
        {"canon-eos-r-ptpip-deviceinfo.hex", true, true, "Canon EOS R", "36f2378d151f4f6db3af5463e6b6d575"},
        {"sony-dsc-rx100m7-ptpip-deviceinfo.hex", true, true, "DSC-RX100M7", "00000000000000008081886002895251"},
        // Cut inside SerialNumber, and inside VendorExtensionDesc: no complete dataset.
        {"canon-eos-rebelt6-deviceinfo-TRUNCATED.hex", false, false, "", ""},
        {"nikon-z8-ptpip-deviceinfo-PARTIAL.hex", true, false, "", ""},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.file);
        const QByteArray data = item.ptpip ? ptpipDataset(QString::fromLatin1(item.file)) : usbDataset(QString::fromLatin1(item.file));
        // An empty buffer is refused by the reader too, so without this check the two incomplete
        // rows would pass even if their captures had not loaded.
        ASSERT_FALSE(data.isEmpty());
        const auto info = PTPDeviceInfo::fromData(data);
        ASSERT_EQ(info.has_value(), item.complete);
        if (!info) continue;
        EXPECT_EQ(info->model, QString::fromLatin1(item.model));
        EXPECT_EQ(info->serialNumber, QString::fromLatin1(item.serial));
        // The same lists and texts as the protocol layer's full reader of the dataset.
        const auto full = KivoPTPKit::PTPDeviceInfo::parse(data);
        ASSERT_TRUE(full);
        EXPECT_EQ(info->manufacturer, full->manufacturer);
        EXPECT_EQ(info->deviceVersion, full->deviceVersion);
        // The full reader's lists are compared as sets, so order and duplicates are dropped from
        // this side first. Those two are covered by the built dataset instead.
        const auto asSet = [](const QList<quint16>& codes) { return QSet<quint16>(codes.begin(), codes.end()); };
        EXPECT_EQ(asSet(info->operationsSupported), full->operationsSupported);
        EXPECT_EQ(asSet(info->devicePropertiesSupported), full->devicePropertiesSupported);
    }
}

TEST(CameraIdentityReader, RandomAndMutatedRepliesNeverReadPastTheEnd)
{
    using namespace KivoTest::RealData;
    // Both outcomes are accepted, a refusal or a value. For a value the bound follows from the
    // format: a code takes two bytes, so a 100-byte buffer cannot hold more than 50 of them.
    const KivoTest::Fuzz::Reader read = [](const QByteArray& data) {
        if (const auto info = PTPDeviceInfo::fromData(data)) {
            EXPECT_LE(info->operationsSupported.size(), data.size() / 2);
        }
    };
    // Starting from real replies puts the changes into otherwise well-formed data, which gets
    // further into the reader than the random buffers below are likely to.
    KivoTest::Fuzz::mutatedBuffers(read, 18, {usbDataset("canon-eos-60d-deviceinfo.hex"), usbDataset("nikon-d3x-deviceinfo.hex"),
                                              ptpipDataset("canon-eos-r-ptpip-deviceinfo.hex")}, 600);
    KivoTest::Fuzz::randomBuffers(read, 19, 200, 400);
}
