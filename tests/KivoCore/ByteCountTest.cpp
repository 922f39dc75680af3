/*
 * Pins how byte counts become text: decimal units, rounding that depends on the unit, and a number
 * format taken from the locale passed in. The text call picks the unit itself, while figure and
 * inUnit get it from the caller.
 */
#include "KivoCore/ByteCount.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace KivoCore;

TEST(ByteCount, DecimalUnitsOnePrecisionPerUnit)
{
    // Kilobytes are whole numbers; from megabytes up there is one decimal, dropped when zero.
    // Rounding can move the unit: 999'960'000 is 999.96 MB, which rounds to 1,000.0 and so reads 1
    // GB. The last row is the largest quint64.
    const std::pair<quint64, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {4096, "4 KB"},
        {12'345, "12 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},       // rounds up to 1,000 KB: the next unit
        {1'048'576, "1 MB"},
        {1'500'000, "1.5 MB"},
        {2'500'000, "2.5 MB"},
        {64'000'000, "64 MB"},
        {999'960'000, "1 GB"},
        {1'000'000'000, "1 GB"},
        {1'250'000'000, "1.3 GB"},
        {34'360'000'000ull, "34.4 GB"},
        {68'719'476'736ull, "68.7 GB"},
        {1'500'000'000'000ull, "1.5 TB"},
        {18'446'744'073'709'551'615ull, "18.4 EB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCount::text(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(ByteCount, FiguresForTextsThatNameTheirUnit)
{
    // The same file reads the same in the log and in the photo detail.
    EXPECT_EQ(ByteCount::figure(2'500'000, ByteCount::Unit::megabyte), QStringLiteral("2.5"));
    // Unlike text(), a figure keeps its zero decimal and gives kilobytes one too: 4'096 is 4.1
    // here but "4 KB" there.
    EXPECT_EQ(ByteCount::figure(2'000'000, ByteCount::Unit::megabyte), QStringLiteral("2.0"));
    EXPECT_EQ(ByteCount::figure(68'719'476'736ull, ByteCount::Unit::gigabyte), QStringLiteral("68.7"));
    EXPECT_EQ(ByteCount::figure(4'096, ByteCount::Unit::kilobyte), QStringLiteral("4.1"));
    EXPECT_DOUBLE_EQ(ByteCount::inUnit(3'000'000, ByteCount::Unit::megabyte), 3.0);
}

TEST(ByteCount, WindowsUseTheUsersNumberFormat)
{
    // The locale changes the decimal separator; unit words such as "bytes" stay untranslated.
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(ByteCount::text(24'612'345, german), QStringLiteral("24,6 MB"));
    EXPECT_EQ(ByteCount::text(2'000'000, german), QStringLiteral("2 MB"));
    EXPECT_EQ(ByteCount::text(512, german), QStringLiteral("512 bytes"));
    // Log lines keep the C locale whatever the user's.
    EXPECT_EQ(ByteCount::text(24'612'345), QStringLiteral("24.6 MB"));
}
