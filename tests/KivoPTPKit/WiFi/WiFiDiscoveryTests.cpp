// SSDP discovery against the simulator's responder on loopback: the request on the wire, the
// folding of several replies into one record per address, the order, and the description
// fetch that names a camera only from a small http document of the answering host.

#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoCameraSim::SsdpResponder;
namespace Discovery = KivoPTPKit::CanonWiFiDiscovery;

namespace {

// Aims the search at one port on this machine, so the tests do not depend on multicast reaching
// anyone.
Discovery::Destination at(quint16 port) { return {QStringLiteral("127.0.0.1"), port}; }

// The wait for answers lasts the given seconds, and the 20000 ms are an outer limit for the test.
// If that limit is hit, the empty outcome looks like a search that found nothing, so callers have
// to check for the cameras they expect.
Discovery::Outcome search(const SsdpResponder& responder, double seconds = 1.0)
{
    return KivoTest::runTask(Discovery::searchDetailed(seconds, at(responder.port())), 20000).value_or(Discovery::Outcome{});
}

// The headers passed in must end with CRLF themselves; the CRLF added here then forms the blank
// line that closes the header block.
QByteArray reply(const QByteArray& headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

} // namespace

TEST(WiFiDiscovery, TheResponderGetsTheSearchAndTheBodyIsNamedFromItsDescription)
{
    SsdpResponder responder;
    // The responder has to be listening before the search starts, because search asks it for its
    // port.
    ASSERT_TRUE(responder.listen());
    KivoTest::LogCapture log;
    const auto outcome = search(responder);

    // One search puts one request on the wire, even though it listens for a whole second.
    ASSERT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(responder.requests().first(), Discovery::searchRequest());
    // The line above compares the request with the function that built it, so a change to the text
    // would go unnoticed there. The fixed length catches one that adds or drops bytes.
    EXPECT_EQ(Discovery::searchRequest().size(), 94);
    EXPECT_FALSE(outcome.problem);
    ASSERT_EQ(outcome.cameras.size(), 1);
    const DiscoveredWiFiCamera& camera = outcome.cameras.first();
    // The root-device reply came first; the Canon-service reply upgraded it.
    EXPECT_EQ(camera.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(camera.uuid, QStringLiteral("00000000-0000-0000-0001-58d50a13a80b"));
    // The camera ID is the uuid without its hyphens.
    EXPECT_EQ(camera.cameraID(), QStringLiteral("0000000000000000000158d50a13a80b"));
    EXPECT_EQ(camera.service, QStringLiteral("ICPO-WFTEOSSystemService"));
    EXPECT_EQ(camera.doorDescription(), QStringLiteral("Remote control (EOS Utility)"));
    EXPECT_EQ(camera.descriptionURL, responder.descriptionURL());
    // The model name is not part of the replies; it comes from the description document fetched
    // afterwards.
    EXPECT_EQ(camera.modelName, QStringLiteral("EOS R6"));
    EXPECT_TRUE(log.contains(QStringLiteral("discovery: 1 Canon camera(s) — EOS R6@127.0.0.1 [Remote control (EOS Utility)]")));
}

TEST(WiFiDiscovery, NobodyAnsweringGivesNoCameraAndNoProblem)
{
    QUdpSocket quiet;   // takes the search and never answers
    // Binding to port 0 lets the system pick a free port. The bound socket keeps that port open,
    // so the search meets silence and not a closed port.
    ASSERT_TRUE(quiet.bind(QHostAddress::LocalHost, 0));
    KivoTest::LogCapture log;
    const auto outcome = KivoTest::runTask(Discovery::searchDetailed(0.2, at(quiet.localPort())));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->cameras.isEmpty());
    EXPECT_FALSE(outcome->problem);
    // With no camera the list after the dash is empty, but the line is still written.
    EXPECT_EQ(log.messages(QStringLiteral("ptpip")), QStringList{QStringLiteral("discovery: 0 Canon camera(s) — ")});
}

TEST(WiFiDiscovery, RecordsAreSortedByAddressAsText)
{
    SsdpResponder::Options options;
    // The extra addresses are given with .9 before .10, so the expected order below cannot come
    // from the order of this list.
    options.alsoAnswerFrom = {QHostAddress(QStringLiteral("127.0.0.9")), QHostAddress(QStringLiteral("127.0.0.10"))};
    SsdpResponder responder(options);
    ASSERT_TRUE(responder.listen());
    const auto outcome = search(responder);
    QStringList hosts;
    for (const auto& camera : outcome.cameras) hosts << camera.host;
    EXPECT_EQ(hosts, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.9")}));
}

TEST(WiFiDiscovery, RepliesFoldIntoOneRecordPerAddress)
{
    // The line carries its own CRLF so that further headers can be appended to it directly.
    const QByteArray canonService = "ST: urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1\r\n";
    // Replies are merged in the order listed. In the first case the generic reply sets uuid AB-CD
    // and location a.xml, and the second fills in the service without replacing either. In the
    // bare LF case no separate header is recognised, so uuid, service and location stay empty, yet
    // the record is kept.
    struct Case {
        const char* name;
        QList<QByteArray> replies;
        DiscoveredWiFiCamera expected;   // host 10.0.0.2
        // When false, no record may remain and the expected value is not looked at.
        bool kept = true;
    } cases[] = {
        {"a generic reply, then the Canon service: upgraded, keeping the first uuid and location",
         {reply("ST: upnp:rootdevice\r\nUSN: uuid:AB-CD::upnp:rootdevice\r\nLOCATION: http://10.0.0.2/a.xml\r\nSERVER: Canon\r\n"),
          reply(canonService + "USN: uuid:EF::x\r\nLOCATION: http://10.0.0.2/b.xml\r\n")},
         {QStringLiteral("10.0.0.2"), QStringLiteral("AB-CD"), QStringLiteral("ICPO-SmartPhoneEOSSystemService"),
          QStringLiteral("http://10.0.0.2/a.xml"), std::nullopt}},
        {"a second service later does not change the record",
         {reply(canonService + "USN: uuid:AB::x\r\n"),
          reply("ST: urn:schemas-canon-com:service:ICPO-WFTEOSSystemService:1\r\nUSN: uuid:CD::x\r\n")},
         {QStringLiteral("10.0.0.2"), QStringLiteral("AB"), QStringLiteral("ICPO-SmartPhoneEOSSystemService"), std::nullopt, std::nullopt}},
        {"lower-case canon is enough; header names in any case",
         {reply("st: urn:schemas-canon-com:service:X:1\r\nusn: uuid:12::y\r\nserver: canon os\r\n")},
         {QStringLiteral("10.0.0.2"), QStringLiteral("12"), QStringLiteral("X"), std::nullopt, std::nullopt}},
        {"a USN without uuid: leaves the uuid empty",
         {reply(canonService + "USN: device-12\r\n")},
         {QStringLiteral("10.0.0.2"), QString(), QStringLiteral("ICPO-SmartPhoneEOSSystemService"), std::nullopt, std::nullopt}},
        {"bare LF line ends make one line",
         {"HTTP/1.1 200 OK\nST: urn:schemas-canon-com:service:X:1\nUSN: uuid:12\nLOCATION: http://x/\n\n"},
         {QStringLiteral("10.0.0.2"), QString(), QString(), std::nullopt, std::nullopt}},
        {"another maker's device is dropped",
         {reply("ST: upnp:rootdevice\r\nUSN: uuid:99::upnp:rootdevice\r\nSERVER: Linux UPnP printer\r\n")},
         {QStringLiteral("10.0.0.2"), {}, {}, std::nullopt, std::nullopt},
         false},
    };
    for (const Case& c : cases) {
        QList<DiscoveredWiFiCamera> records;
        for (const QByteArray& r : c.replies) Discovery::mergeReply(records, QStringLiteral("10.0.0.2"), r);
        if (!c.kept) {
            EXPECT_TRUE(records.isEmpty()) << c.name;
            continue;
        }
        // This has to stop the test, because first() below needs a record to read.
        ASSERT_EQ(records.size(), 1) << c.name;
        EXPECT_EQ(records.first(), c.expected) << c.name;
    }
}

TEST(WiFiDiscovery, OnlyASmallHttpDescriptionOfTheAnsweringHostNamesTheCamera)
{
    using Style = SsdpResponder::DescriptionStyle;
    // The style sets how the responder serves its description, and the location replaces the
    // address it announces. The cases vary one of the two at a time.
    struct Case {
        const char* name;
        Style style;
        QString location;   // empty: the responder's own description
        std::optional<QString> expected;
    } cases[] = {
        {"own description", Style::normal, {}, QStringLiteral("EOS R6")},
        {"a file URL", Style::normal, QStringLiteral("file:///etc/hostname"), std::nullopt},
        {"another host", Style::normal, QStringLiteral("http://127.0.0.2:1/desc.xml"), std::nullopt},
        {"a redirect", Style::redirect, {}, std::nullopt},
        {"1 MB of description", Style::oversized, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SsdpResponder::Options options;
        options.descriptionStyle = c.style;
        options.location = c.location;
        SsdpResponder responder(options);
        ASSERT_TRUE(responder.listen()) << c.name;
        const auto outcome = search(responder, 0.5);
        // A refused description costs the camera its name, not its place in the result.
        ASSERT_EQ(outcome.cameras.size(), 1) << c.name;
        EXPECT_EQ(outcome.cameras.first().modelName, c.expected) << c.name;
        if (!c.location.isEmpty()) {
            // With a foreign location the search must not fall back to the responder's own
            // description.
            EXPECT_EQ(responder.descriptionRequests(), 0) << c.name;
        }
    }
}

TEST(WiFiDiscovery, ASilentDescriptionServerGivesNoNameAfterThreeSeconds)
{
    QTcpServer silent;   // takes the connection, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer timer;
    timer.start();
    // The host passed second matches the one in the URL, so the fetch is not turned down as a
    // foreign address and really waits for the server. The 10000 ms limit lies above the upper
    // bound checked below, so it is the fetch's own limit that ends the wait.
    const auto name = KivoTest::runTask(
        Discovery::fetchModelName(QStringLiteral("http://127.0.0.1:%1/desc.xml").arg(silent.serverPort()), QStringLiteral("127.0.0.1")),
        10000);
    // The outer optional says that the task finished, the inner one whether a name was found.
    ASSERT_TRUE(name);
    EXPECT_FALSE(*name);
    EXPECT_GE(timer.elapsed(), 2500);   // Qt's coarse timers may fire a little early
    EXPECT_LT(timer.elapsed(), 6000);
}

TEST(WiFiDiscovery, DescriptionNamesFallBackInOrder)
{
    // The names are tried in the order friendlyName, modelName, modelDescription. Space around a
    // name is cut off, and one that is then empty passes on to the next: a friendlyName of one
    // blank gives way to the modelName. A tag with an attribute is not matched, and bytes that are
    // not UTF-8 give no name.
    const struct {
        QByteArray body;
        std::optional<QString> name;
    } cases[] = {
        {"<friendlyName> EOS R5 </friendlyName><modelName>Canon EOS R5</modelName>", QStringLiteral("EOS R5")},
        {"<friendlyName> </friendlyName><modelName>\nCanon EOS R5\n</modelName>", QStringLiteral("Canon EOS R5")},
        {"<friendlyName/><modelDescription>EOS</modelDescription>", QStringLiteral("EOS")},
        {"<friendlyName a=\"1\">x</friendlyName>", std::nullopt},
        {"<friendlyName>\xff\xfe</friendlyName>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Discovery::modelNameFromDescription(c.body), c.name) << c.body.constData();
}

TEST(WiFiDiscovery, ProblemTexts)
{
    using Kind = Discovery::Problem::Kind;
    EXPECT_EQ((Discovery::Problem{Kind::sendFailed, 51}).debugText(), QStringLiteral("sendFailed(51)"));
    EXPECT_TRUE((Discovery::Problem{Kind::sendFailed, 51}).operatorText().startsWith(QStringLiteral("Could not send the discovery request (error 51).")));
    EXPECT_EQ((Discovery::Problem{Kind::socketFailed, 24}).operatorText(), QStringLiteral("Could not open a network socket (error 24)."));
    // The permission text leaves the error number out, unlike the two texts above.
    EXPECT_FALSE((Discovery::Problem{Kind::localNetworkPermission, 113}).operatorText().contains(QStringLiteral("113")));
    // Letters are lowered and what is not a hexadecimal digit is dropped: the colon, the hyphen,
    // the underscore and both z go, leaving abcd12.
    EXPECT_EQ(DiscoveredWiFiCamera::normalizedID(QStringLiteral("AB:cd-12_zz")), QStringLiteral("abcd12"));
}
