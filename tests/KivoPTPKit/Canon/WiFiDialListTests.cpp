// The Wi-Fi vocabulary of the Canon engine and the dial lists the monitor builds from a search.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// The camera ID in the form the configuration keeps: 32 lower-case hex digits with no hyphens or
// colons.
const QString paired = QStringLiteral("0000000000000000000158d50a13a80b");

// Builds one search result. Without a uuid the ID stays empty, and the two optional fields at the
// end are left unset.
DiscoveredWiFiCamera cam(const char* host, QString uuid = {})
{
    return {QString::fromLatin1(host), std::move(uuid), QStringLiteral("WFT"), std::nullopt, std::nullopt};
}

// Keeps "not known" apart from an empty string: a null pointer becomes nullopt, so a table row can
// write nullptr for a missing host or gateway.
std::optional<QString> text(const char* s) { return s ? std::optional<QString>(QString::fromLatin1(s)) : std::nullopt; }

WiFiConfiguration config(const char* host, std::optional<QString> id, bool accessPoint = false)
{
    return WiFiConfiguration(text(host), 15740, WiFiRemoteMode::computer, std::move(id),
                             accessPoint ? std::optional<WiFiAccessPoint>(WiFiAccessPoint(QStringLiteral("EOSR6"), QStringLiteral("pw")))
                                         : std::nullopt);
}

} // namespace

// The expected order is the camera that matches the ID, the gateway, the first host, then the
// configured host. Unknown entries are skipped and a repeated address keeps only its first place.
// Without an ID the search results add nothing.
TEST(WiFiDialList, CameraNetworkMode)
{
    // The same ID as paired, written as an upper-case UUID with hyphens. It matches only because
    // both sides are compared without separators and without regard to case.
    const QString matchingUUID = QStringLiteral("00000000-0000-0000-0001-58D50A13A80B");
    struct Case {
        const char* name;
        QList<DiscoveredWiFiCamera> cameras;
        WiFiConfiguration configuration;
        // Null here and in firstHost reaches the dial list as nullopt, which adds no entry.
        const char* gateway;
        const char* firstHost;
        QStringList expected;
    } cases[] = {
        {"no camera ID ignores the search", {cam("192.168.1.7", matchingUUID)}, config("192.168.1.2", std::nullopt), "192.168.1.1",
         "192.168.1.1", {QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.2")}},
        {"gateway equal to the first host, no host", {}, config(nullptr, std::nullopt), "192.168.1.1", "192.168.1.1",
         {QStringLiteral("192.168.1.1")}},
        {"the match is the gateway: listed once, first", {cam("192.168.1.1", matchingUUID)}, config("192.168.1.2", paired),
         "192.168.1.1", "192.168.1.1", {QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.2")}},
        {"nothing known", {}, config(nullptr, paired), nullptr, nullptr, {}},
        {"another camera is never listed", {cam("192.168.1.9", QStringLiteral("ffff"))}, config(nullptr, paired), nullptr,
         nullptr, {}},
        {"the match first, then gateway, first host, host", {cam("192.168.1.5", matchingUUID)}, config("192.168.1.3", paired),
         "192.168.1.1", "192.168.1.254", {QStringLiteral("192.168.1.5"), QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.254"),
                                           QStringLiteral("192.168.1.3")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanonCameraManager::cameraNetworkDialList(c.cameras, c.configuration, text(c.gateway), text(c.firstHost)), c.expected)
            << c.name;
}

// With an ID, the list holds only the first match, and the configured host stands in only if the
// search itself failed. Without an ID, the host is used if the search saw it or found nothing;
// otherwise the cameras found are listed.
TEST(WiFiDialList, VenueMode)
{
    // The last parts 10 and 9 are in falling order, so sorting by numeric address would swap them
    // and fail the rows that expect the search order.
    const QList<DiscoveredWiFiCamera> two = {cam("10.0.0.10", QStringLiteral("aa")), cam("10.0.0.9", QStringLiteral("bb"))};
    struct Case {
        const char* name;
        QList<DiscoveredWiFiCamera> cameras;
        WiFiConfiguration configuration;
        // Separates a search that broke down from one that ran and found no match. With an ID,
        // only the former allows the host to be dialled, since a working search has shown that the
        // wanted camera is not there.
        bool searchFailed;
        QStringList expected;
    } cases[] = {
        {"no ID, no host: every camera in order", two, config(nullptr, std::nullopt), false,
         {QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.9")}},
        {"no ID, no host, nothing found", {}, config(nullptr, std::nullopt), false, {}},
        {"no ID, the host among them: only the host", two, config("10.0.0.9", std::nullopt), false, {QStringLiteral("10.0.0.9")}},
        {"no ID, host not found but others: the others", two, config("10.0.0.3", std::nullopt), false,
         {QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.9")}},
        {"no ID, nothing found: the host", {}, config("10.0.0.3", std::nullopt), false, {QStringLiteral("10.0.0.3")}},
        {"ID: the first of two matches", {cam("10.0.0.4", QStringLiteral("A:A")), cam("10.0.0.5", QStringLiteral("aa"))},
         config("10.0.0.3", QStringLiteral("aa")), false, {QStringLiteral("10.0.0.4")}},
        {"ID, no match, search failed: the host", {}, config("10.0.0.3", QStringLiteral("aa")), true, {QStringLiteral("10.0.0.3")}},
        {"ID, no match, search fine: nothing", two, config("10.0.0.3", QStringLiteral("cc")), false, {}},
        {"ID, search failed, no host: nothing", {}, config(nullptr, QStringLiteral("cc")), true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanonCameraManager::venueDialList(c.cameras, c.configuration, c.searchFailed), c.expected) << c.name;
}

TEST(WiFiVocabulary, ConfigurationNormalisesHostAndCameraID)
{
    // The host is trimmed to nothing and so counts as absent, not as an empty address. The ID
    // loses its colon and hyphen and is lower-cased: "AB:CD-ef" becomes "abcdef".
    const WiFiConfiguration spaces(QStringLiteral(" \t "), 15740, WiFiRemoteMode::computer, QStringLiteral("AB:CD-ef"), std::nullopt);
    EXPECT_FALSE(spaces.host);
    EXPECT_EQ(spaces.cameraID, QStringLiteral("abcdef"));
    // None of x, y, z and the hyphen is a hex digit, so nothing is left of the ID and it becomes
    // absent.
    const WiFiConfiguration noHex(QStringLiteral(" 10.0.0.2\t"), 15740, WiFiRemoteMode::computer, QStringLiteral("xyz-"), std::nullopt);
    EXPECT_EQ(noHex.host, QStringLiteral("10.0.0.2"));
    EXPECT_FALSE(noHex.cameraID);
    // A line break is not padding.
    EXPECT_EQ(WiFiConfiguration(QStringLiteral("h\n"), 1, WiFiRemoteMode::computer, std::nullopt, std::nullopt).host, QStringLiteral("h\n"));

    const auto withPass = [](const char* pass) {
        return WiFiConfiguration(std::nullopt, 15740, WiFiRemoteMode::smartphone, std::nullopt,
                                 WiFiAccessPoint(QStringLiteral("EOS"), QString::fromLatin1(pass)));
    };
    // Equality covers the pass phrase, so two configurations that differ only there count as
    // different.
    EXPECT_FALSE(withPass("one") == withPass("two"));
    EXPECT_TRUE(withPass("one") == withPass("one"));
    // Here a line break is trimmed, unlike in the host above. QString() compares equal to an empty
    // string, so this holds for a null or an empty ssid.
    EXPECT_EQ(WiFiAccessPoint(QStringLiteral("  \n"), QStringLiteral(" p ")).ssid, QString());
    // Spaces around a pass phrase may belong to it, so only the ssid is trimmed.
    EXPECT_EQ(WiFiAccessPoint(QStringLiteral(" EOS "), QStringLiteral(" p ")).passphrase, QStringLiteral(" p "));
}

TEST(WiFiVocabulary, DoorsPairingErrorAndVendorNames)
{
    // An unknown raw value gives nullopt and does not fall back to one of the modes.
    EXPECT_EQ(wifiRemoteModeFromRaw(2), std::nullopt);
    EXPECT_EQ(wifiRemoteModeFromRaw(21), WiFiRemoteMode::smartphone);
    EXPECT_EQ(wifiRemoteModeFromRaw(1), WiFiRemoteMode::computer);
    EXPECT_STREQ(WiFiPairingError::differentCamera({}).what(),
                 "A different camera answered — not the paired camera. Pair with it in Settings if that is the body you want.");
    EXPECT_TRUE(QString::fromUtf8(WiFiPairingError::differentCamera(QStringLiteral("EOS R5")).what()).startsWith(QStringLiteral("EOS R5 answered")));

    // Canon wins wherever the word occurs, in upper or lower case, even after another maker's
    // name. Otherwise the first word is the name, as in "  Fujifilm  X ", and blank input gives an
    // empty name.
    const struct {
        const char* in;
        const char* out;
    } vendors[] = {{"Canon Inc.", "Canon"},   {"NIKON and CANON", "Canon"}, {"Nikon Corporation", "Nikon"},
                   {"Sony Corp", "Sony"},     {"  Fujifilm  X ", "Fujifilm"}, {"", ""}, {"   ", "   "}};
    for (const auto& v : vendors) EXPECT_EQ(CanonCameraManager::vendorName(QString::fromLatin1(v.in)), QString::fromLatin1(v.out)) << v.in;
}
