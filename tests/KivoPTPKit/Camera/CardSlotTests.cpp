/*
 * Checks the values a card slot derives from its raw byte counts. Capacity runs through a table
 * that pairs a byte count with the rounded gigabytes and the short and long texts. Used space is
 * tested on one slot whose free count is changed step by step. A count that is missing or
 * contradictory gives an empty result, not a zero.
 */
#include "KivoPTPKit/Camera/CardSlot.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

TEST(CardSlot, CapacityTexts)
{
    struct Case {
        std::optional<quint64> capacity;
        std::optional<qint64> gb;
        std::optional<QString> badge;
        std::optional<QString> full;
    };
    const auto s = [](const char* t) { return std::optional<QString>(QString::fromLatin1(t)); };
    // Gigabytes are decimal and round half up: 999.5 gives 1000. From 1000 on, the texts use
    // terabytes in steps of a half, so 1.24 gives 1, 1.25 gives 1.5 and 1.75 gives 2.
    const Case cases[] = {
        {63'864'569'856ull, 64, s("64"), s("64 GB")},
        {999'400'000'000ull, 999, s("999"), s("999 GB")},
        {999'500'000'000ull, 1000, s("1T"), s("1 TB")},
        {1'250'000'000'000ull, 1250, s("1.5T"), s("1.5 TB")},
        {1'240'000'000'000ull, 1240, s("1T"), s("1 TB")},
        {1'750'000'000'000ull, 1750, s("2T"), s("2 TB")},
        {2'000'000'000'000ull, 2000, s("2T"), s("2 TB")},
        {499'999'999ull, 0, s("0"), s("0 GB")},
        {500'000'000ull, 1, s("1"), s("1 GB")},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const CardSlot slot{1, true, c.capacity, std::nullopt, std::nullopt};
        SCOPED_TRACE(c.capacity ? std::to_string(*c.capacity) : std::string("unknown"));
        EXPECT_EQ(slot.capacityGB(), c.gb);
        EXPECT_EQ(slot.capacityBadgeText(), c.badge);
        EXPECT_EQ(slot.capacityFullText(), c.full);
        EXPECT_EQ(CardSlot::capacityText(c.capacity), c.full);
    }
}

TEST(CardSlot, UsedSpace)
{
    const quint64 capacity = 64'000'000'000ull;
    // Exactly 64,000,000 used bytes still count as no content; one byte more, set below, tips the
    // answer.
    CardSlot slot{2, true, capacity, capacity - 64'000'000ull, QStringLiteral("NIKON")};
    EXPECT_EQ(slot.usedBytes(), 64'000'000ull);
    EXPECT_EQ(slot.likelyHasContent(), false);
    EXPECT_EQ(slot.usedText(), QStringLiteral("64 MB used"));
    slot.freeBytes = capacity - 64'000'001ull;
    EXPECT_EQ(slot.likelyHasContent(), true);

    slot.freeBytes = capacity + 1; // free above capacity: nothing about use, capacity still shown
    EXPECT_FALSE(slot.usedBytes());
    EXPECT_FALSE(slot.usedText());
    EXPECT_FALSE(slot.likelyHasContent());
    EXPECT_EQ(slot.capacityFullText(), QStringLiteral("64 GB"));

    slot.freeBytes.reset();
    EXPECT_FALSE(slot.usedBytes());
    EXPECT_EQ(slot, (CardSlot{2, true, capacity, std::nullopt, QStringLiteral("NIKON")}));
    // The label takes part in equality, so a slot without one differs.
    EXPECT_NE(slot, (CardSlot{2, true, capacity, std::nullopt, std::nullopt}));
}
