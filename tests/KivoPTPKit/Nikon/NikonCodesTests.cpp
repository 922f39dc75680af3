/*
 * Holds the Nikon code tables, recording media, response texts and date handling to fixed
 * expectations. Codes are looked up in both directions, and a raw value outside a table must give
 * nothing. Dates are written as wall-clock time in a given zone and read back in the zone the text
 * names, or else in the system's, so the parsing tests compare moments, not texts.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

TEST(NikonCodes, OperationAndEventCodes)
{
    EXPECT_EQ(allNikonOpCodes().size(), 48);
    EXPECT_EQ(nikonOpCodeFromRawValue(0x90C7), NikonOpCode::getEvent);
    EXPECT_FALSE(nikonOpCodeFromRawValue(0x90C4));
    EXPECT_EQ(rawValue(NikonOpCode::getLiveViewImageEx), 0x9428);
    EXPECT_EQ(allNikonOpCodes().at(6), NikonOpCode::getDevicePTPIPInfo); // declaration order
    // The round trip fails if a listed code is unknown to the lookup or shares its raw value with
    // an earlier one.
    for (auto code : allNikonOpCodes()) EXPECT_EQ(nikonOpCodeFromRawValue(rawValue(code)), code);
    const auto ops = allNikonOpCodes();
    // A set drops duplicates, so 48 again means that no operation is listed twice.
    EXPECT_EQ(QSet<NikonOpCode>(ops.cbegin(), ops.cend()).size(), 48);

    EXPECT_EQ(allNikonEventCodes().size(), 20);
    EXPECT_FALSE(nikonEventCodeFromRawValue(0xC109));
    EXPECT_EQ(nikonEventCodeFromRawValue(0x400D), NikonEventCode::captureComplete);
    EXPECT_EQ(nikonEventCodeFromRawValue(0xC112), NikonEventCode::activeSelectionInterrupted);
}

TEST(NikonCodes, RecordingMedia)
{
    EXPECT_FALSE(nikonRecordingMediaFromRawValue(3));
    EXPECT_EQ(allNikonRecordingMedia(),
              (QList<NikonRecordingMedia>{NikonRecordingMedia::card, NikonRecordingMedia::sdram,
                                          NikonRecordingMedia::cardAndSDRAM}));
    struct Case {
        NikonRecordingMedia media;
        const char* text;
        bool card, sdram;
        quint32 captureDestination;
    };
    const Case cases[] = {
        {NikonRecordingMedia::card, "card", true, false, NikonCapture::toCard},
        {NikonRecordingMedia::sdram, "SDRAM", false, true, NikonCapture::toSDRAM},
        {NikonRecordingMedia::cardAndSDRAM, "card + SDRAM", true, true, NikonCapture::toCardAndSDRAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(description(c.media), QString::fromLatin1(c.text));
        EXPECT_EQ(writesCard(c.media), c.card);
        EXPECT_EQ(deliversViaSDRAM(c.media), c.sdram);
        // The medium's raw value is also the capture destination sent for it, so both directions
        // are checked against the same constant.
        EXPECT_EQ(rawValue(c.media), c.captureDestination);
        EXPECT_EQ(nikonRecordingMediaFromRawValue(c.captureDestination), c.media);
    }
}

TEST(NikonCodes, ResponseTexts)
{
    EXPECT_EQ(NikonResponseCode::description(0xA201), QStringLiteral("Silent release in progress"));
    EXPECT_EQ(NikonResponseCode::description(0xA00E), QStringLiteral("Focus step too small"));
    // A code without a text of its own falls back to its number in hex.
    EXPECT_EQ(NikonResponseCode::description(0xA006), QStringLiteral("PTP error 0xA006"));
    EXPECT_EQ(NikonResponseCode::description(0xA007), QStringLiteral("PTP error 0xA007"));
    EXPECT_EQ(NikonResponseCode::description(0xA203), QStringLiteral("PTP error 0xA203"));
    // A standard PTP response, answered through the same function as the vendor codes.
    EXPECT_EQ(NikonResponseCode::description(0x2019), QStringLiteral("Device busy"));
}

TEST(NikonDateTime, Format)
{
    const QDateTime moment(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone(3600));
    EXPECT_EQ(NikonDateTime::format(moment, QTimeZone(3600)), QStringLiteral("20240102T030405"));
    // The moment is 03:04:05 at one hour ahead of UTC, so the same instant reads 02:04:05 in UTC.
    EXPECT_EQ(NikonDateTime::format(moment, QTimeZone::utc()), QStringLiteral("20240102T020405"));
}

TEST(NikonDateTime, Parse)
{
    const QDate date(2024, 1, 2);
    const QTime time(3, 4, 5);
    const QTimeZone local = QTimeZone::systemTimeZone();
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // A zone counts if it is Z or a sign with four digits: +0930 is 9 * 3600 + 30 * 60 = 34200
    // seconds. Incomplete or non-numeric offsets fall back to local time, as does an offset after
    // a fraction, while Z after a fraction still means UTC. Surrounding white space is ignored; a
    // wrong layout or a month 13 gives nothing.
    const Case cases[] = {
        {"20240102T030405", QDateTime(date, time, local)},
        {"20240102T030405Z", QDateTime(date, time, QTimeZone::utc())},
        {"20240102T030405+0930", QDateTime(date, time, QTimeZone(9 * 3600 + 30 * 60))},
        {"20240102T030405-0500", QDateTime(date, time, QTimeZone(-5 * 3600))},
        {"20240102T030405.7", QDateTime(date, time, local)},
        {"20240102T030405.7Z", QDateTime(date, time, QTimeZone::utc())},
        {"20240102T030405.7+0100", QDateTime(date, time, local)},
        {"20240102T030405+09", QDateTime(date, time, local)},
        {"20240102T030405+ab00", QDateTime(date, time, local)},
        {" 20240102T030405\n", QDateTime(date, time, local)},
        {"2024-01-02T03:04:05", std::nullopt},
        {"20240102T0304", std::nullopt},
        {"", std::nullopt},
        {"20241302T030405", std::nullopt},
        {"20240102X030405", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = NikonDateTime::parse(QString::fromLatin1(c.text));
        // Must come before the comparison below, which dereferences both optionals once the parsed
        // one is known to be set.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        // Milliseconds show that the .7 in the texts is dropped, since the expected times have
        // none.
        if (parsed) { EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.text; }
    }
}

TEST(NikonDateTime, RoundTrip)
{
    // Whole seconds, because the format carries no fraction and the equality below would fail with
    // one.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1717171717);
    EXPECT_EQ(NikonDateTime::parse(NikonDateTime::format(now, QTimeZone::systemTimeZone())), now);
    // Written in another zone, read back as the same wall-clock time here.
    const QTimeZone tokyo(9 * 3600);
    // The text names no zone. This moment is 16:08:37 UTC on 31 May 2024, written as
    // 20240601T010837 at nine hours ahead and then read as 01:08:37 local time: a different
    // instant unless the system runs at that offset, so wall-clock texts are compared.
    const auto back = NikonDateTime::parse(NikonDateTime::format(now, tokyo));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toTimeZone(QTimeZone::systemTimeZone()).toString(u"yyyyMMddHHmmss"),
              now.toTimeZone(tokyo).toString(u"yyyyMMddHHmmss"));
}
