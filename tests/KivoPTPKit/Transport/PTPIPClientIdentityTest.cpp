/*
 * Pins down how a host gets a lasting PTP/IP identity: stored() takes the GUID from the settings,
 * or mints one and writes it back, while the name is built on each call from its optional
 * arguments. The fixture gives every test its own settings file in a temporary directory, so a
 * test starts with no GUID. The last test covers the hex helpers, whose decoder answers bad text
 * with an empty optional instead of partial bytes.
 */
#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"
#include "PTPIPTestSupport.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

class PTPIPClientIdentityTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Declared after dir, whose path it needs.
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    const QString key = QString::fromLatin1(PTPIPClientIdentity::guidKey);
};

} // namespace

TEST_F(PTPIPClientIdentityTest, MintsTheGuidOnceAndKeepsIt) {
    PTPIPTest::LogCapture log;
    const auto first = PTPIPClientIdentity::stored(defaults, QStringLiteral("Bench"), QStringLiteral("-AP"));
    EXPECT_EQ(first.guid.size(), 16);
    EXPECT_EQ(first.name, QStringLiteral("Bench (Linux-AP)"));
    const QString stored = defaults.string(key);
    EXPECT_EQ(stored, QString::fromLatin1(first.guid.toHex()));
    EXPECT_EQ(log.count(QStringLiteral("minted a new PTP/IP client GUID ") + stored.left(8) +
                        QStringLiteral("… — the camera will prompt once and then remember it")),
              1);
    // Of the 32 digits the log may show the first 8; the other 24 must not turn up on any line.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(stored.mid(8))) << "the whole GUID was logged";

    // Reading back adds no log line, and the name falls back to the application's, so "Bench" was
    // not saved with the GUID.
    const auto second = PTPIPClientIdentity::stored(defaults, std::nullopt, std::nullopt);
    EXPECT_EQ(second.guid, first.guid);
    EXPECT_EQ(second.name, QCoreApplication::applicationName() + QStringLiteral(" (Linux)"));
    EXPECT_EQ(log.lines().size(), 1);
}

TEST_F(PTPIPClientIdentityTest, ReplacesAnUnreadableStoredGuid) {
    const QString upper = QStringLiteral("AE6D945C56FAFB4482E50B5B15E4FD05");
    defaults.set(key, upper);
    EXPECT_EQ(PTPIPClientIdentity::stored(defaults, std::nullopt, std::nullopt).guid,
              QByteArray::fromHex(upper.toLatin1()));
    EXPECT_EQ(defaults.string(key), upper);  // accepted as it stands

    // Each must be replaced and its successor saved, or the next run would mint yet another GUID
    // and the camera would prompt again.
    const QString bad[] = {
        QStringLiteral("ae6d945c56fafb4482e50b5b15e4fd0"),     // 31 digits
        QStringLiteral("ae6d945c56fafb4482e50b5b15e4fdzz"),    // a pair that is not hex
        QStringLiteral("ae6d945c56fafb4482e50b5b15e4fd0511"),  // 17 bytes
        QString(),
    };
    for (const auto& text : bad) {
        defaults.set(key, text);
        const auto identity = PTPIPClientIdentity::stored(defaults, QStringLiteral("X"), std::nullopt);
        EXPECT_EQ(identity.guid.size(), 16) << text.toStdString();
        EXPECT_EQ(defaults.string(key), QString::fromLatin1(identity.guid.toHex())) << text.toStdString();
    }
}

TEST(PTPIPHex, EncodesAndDecodes) {
    EXPECT_EQ(hexString(QByteArray::fromHex("00ff0a")), (QStringList{"00", "ff", "0a"}));
    EXPECT_EQ(decodeHexBytes(QStringLiteral("00fF0a")), QByteArray::fromHex("00ff0a"));
    EXPECT_EQ(decodeHexBytes(QString()), QByteArray());
    EXPECT_FALSE(decodeHexBytes(QStringLiteral("abc")));
    EXPECT_FALSE(decodeHexBytes(QStringLiteral("0g")));
    // A general number parser may take a sign, so both characters have to be checked as hex
    // digits.
    EXPECT_FALSE(decodeHexBytes(QStringLiteral("+f")));
}
