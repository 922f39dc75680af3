// The Sony readers of camera data (0x9209 property list, 0x9202 vendor information, 0x9248
// clock reply) fed random, truncated and mutated buffers with a fixed seed. They must not
// crash or read past the buffer (the sanitizers watch), and whatever they return is bounded
// by the input size.

#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "TestSupport/Fuzz.h"
#include "PTPRealData.h"
#include "SonyTestData.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

void readEverything(const QByteArray& data)
{
    const qsizetype n = data.size();
    const auto dump = SonyPropDesc::parseAllDetailed(data, SonyCameraController::cardSlotCodes());
    // The smallest entry is 8 bytes (code, type, flags, two 1-byte values, form).
    EXPECT_LE(dump.props.size() + dump.skippedCodes.size(), n / 8 + 1);
    for (const auto& raw : dump.raw) EXPECT_LE(raw.size(), n);
    for (const auto& p : dump.props) EXPECT_LE(p.choices.size(), n);
    const auto ext = SonyCameraController::parseExtDeviceInfo(data);
    EXPECT_LE(ext.codes.size(), n / 2);
    if (const auto reading = SonyClock::parseAreaTimeZone(data)) {
        EXPECT_TRUE(reading->date.isValid());
        EXPECT_LE(reading->dateTimeText.size(), 255);
        EXPECT_LE(reading->areaText.size(), 255);
    }
}

void readExactly(const char* bytes, qsizetype size)
{
    KivoTest::Fuzz::readExactly(readEverything, bytes, size);
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    for (auto name : {"sony-ilce-7sm3-9209.hex", "sony-ilce-6000-9209.hex", "sony-dsc-rx100m7-ptpip-9209.hex",
                      "sony-ilce-7sm3-9202.hex", "sony-ilce-5100-9202.hex", "sony-dsc-rx100m7-ptpip-9202.hex"})
        out.append(KivoTest::RealData::dataset(QString::fromLatin1(name)));
    // Clock replies of the fixed and the string layouts.
    QByteArray fixed = QByteArray::fromHex("0100ffff") + QByteArray("20250314T153000.0", 18) + QByteArray("+09:00") + '\1';
    out.append(fixed);
    PTPEncoder strings;
    strings.writeUInt32(3);
    strings.writeString(QStringLiteral("20250314T153000.0+0100"));
    strings.writeString(QStringLiteral("+01:00"));
    strings.writeUInt8(0);
    out.append(strings.data());
    // A walked-over array entry with two lists.
    out.append(KivoTest::Sony::list(1, {QByteArray::fromHex("76d10440" "0101" "010000003412" "010000007856" "02"
                                                            "0100" "01000000aaaa" "0100" "01000000cccc")}));
    return out;
}

} // namespace

TEST(SonyFuzz, RandomBuffers)
{
    KivoTest::Fuzz::randomBuffers(readEverything, 0x534F4E59, 400, 3000);
}

TEST(SonyFuzz, PrefixesOfRealAndSynthesizedReplies)
{
    // Every prefix of the first 512 bytes and of the last 64, and every 127th in between:
    // all prefixes of the 9 KB lists would cost a minute under the sanitizers.
    for (const auto& seed : seeds()) {
        ASSERT_FALSE(seed.isEmpty());
        const qsizetype n = seed.size();
        for (qsizetype cut = 0; cut <= n; cut += (cut < 512 || cut >= n - 64) ? 1 : 127) readExactly(seed.constData(), cut);
    }
}

TEST(SonyFuzz, MutatedReplies)
{
    KivoTest::Fuzz::mutatedBuffers(readEverything, 20260101, seeds(), 2000);
}
