/*
 * Checks that window modes and mini presets convert exactly between raw text, title, mode and
 * panel size, and that the session banner is built line for line from the texts passed in.
 */
#include "KivoPtpCamera/SessionBanner.h"
#include "KivoPtpCamera/WindowSizeMode.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace KivoPtpCamera;

TEST(WindowSizeMode, RawValuesAreExactAndPresetsMapToModes) {
    // The round trip runs over allCases, so a mode added to that list is covered without a change
    // here.
    for (const WindowSizeMode mode : WindowSizeModes::allCases)
        EXPECT_EQ(WindowSizeModes::fromRawValue(WindowSizeModes::rawValue(mode)), mode);
    // Parsing is case-sensitive: a near miss yields nullopt, not a fallback mode.
    EXPECT_EQ(WindowSizeModes::fromRawValue("Mini1"), std::nullopt);
    EXPECT_EQ(WindowSizeModes::fromRawValue("FULL"), std::nullopt);
    // "Default" is the title shown to the user and "default" the stored raw value; only the latter
    // parses.
    EXPECT_EQ(MiniSizePresets::fromRawValue("Default"), std::nullopt);
    EXPECT_EQ(MiniSizePresets::fromRawValue("default"), MiniSizePreset::defaultPreset);
    // "Default" and "Mini 1" both stand for the 360 x 24 strip.
    EXPECT_EQ(MiniSizePresets::windowSizeMode(MiniSizePreset::defaultPreset), WindowSizeMode::mini1);
    EXPECT_EQ(WindowSizeModes::panelSize(MiniSizePresets::windowSizeMode(MiniSizePreset::mini1)), QSize(360, 24));
    EXPECT_EQ(MiniSizePresets::windowSizeMode(MiniSizePreset::mini3), WindowSizeMode::mini3);
    EXPECT_EQ(MiniSizePresets::title(MiniSizePreset::defaultPreset), "Default");
    EXPECT_EQ(MiniSizePresets::title(MiniSizePreset::mini2), "Mini 2");
}

TEST(SessionBanner, SevenLinesWithRulesOf72Characters) {
    const QStringList lines = SessionBanner::lines("App v1 (2)", "host (?) — os — pid=7",
                                                                   "Verbose (all)", "/logs");
    ASSERT_EQ(lines.size(), 7);
    // 0x2550 is the double horizontal box-drawing character, a single QChar, so 72 of them give a
    // size of 72.
    EXPECT_EQ(lines[0], QString(72, QChar(0x2550)));
    EXPECT_EQ(lines[6], lines[0]);
    // The heading is padded with spaces so that its closing bar ends level with the rules.
    EXPECT_EQ(lines[1].size(), 72);
    EXPECT_EQ(lines[1], QString::fromUtf8("═══  KivoPtpCamera session start                                     ═══"));
    // The detail lines have only the left bar and no padding, so their length follows their text.
    EXPECT_EQ(lines[2], QString::fromUtf8("═══  App v1 (2)"));
    EXPECT_EQ(lines[3], QString::fromUtf8("═══  host (?) — os — pid=7"));
    EXPECT_EQ(lines[4], QString::fromUtf8("═══  logLevel=Verbose (all)"));
    EXPECT_EQ(lines[5], QString::fromUtf8("═══  logFolder=/logs"));
}
