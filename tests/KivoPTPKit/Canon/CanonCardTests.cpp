/*
 * Checks how the Canon controller reads a card's folders and the body's event replies, with a
 * scripted transport in place of a body. Small builders put 0x9109 replies together byte by byte.
 * These go either straight to the parser or through the transport's responder, which looks them up
 * by parent handle so that whole folder walks can run. A responder answers the requests made while
 * it is set, so a test swaps it between calls to change the body's behaviour. Results are checked
 * together with the recorded requests and the log sink, and "unknown" is kept apart from "empty"
 * or 0.
 */
#include "CanonFakeCamera.h"
#include "CanonTestData.h"

#include "TestSupport/TestSupport.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using CanonTest::hex;
using CanonTest::le32;
using CanonTest::ScriptedTransport;

namespace {

using Controller = CanonCameraController;

// One 0x9109 entry: size, handle, 4 ignored, format, 6+1+3 ignored, size, 8 ignored, name[16].
QByteArray entry(quint32 handle, quint16 format, quint32 size, const QByteArray& name, quint32 entrySize = 56)
{
    // The filler bytes are not zero, so a parser that reads at a wrong offset gets a wrong value
    // and not a harmless 0. The fields up to the end of the name take 52 bytes, and the default
    // size of 56 adds four filler bytes.
    QByteArray e = le32(entrySize) + le32(handle) + le32(0xAAAAAAAA);
    // Low byte first: 0x3801 is stored as 01 38.
    e += char(format & 0xFF);
    e += char(format >> 8);
    e += QByteArray(10, '\x55');
    e += le32(size) + QByteArray(8, '\x66');
    // Shorter names are padded with zeros. A name of 16 characters fills the field and leaves no
    // terminator.
    e += name.left(16).leftJustified(16, '\0');
    return e.leftJustified(int(entrySize), '\x77');
}

// Puts the entry count in front of the entries. Passing a count makes the header disagree with
// what follows, as a damaged reply would.
QByteArray listing(const QList<QByteArray>& entries, std::optional<quint32> count = std::nullopt)
{
    QByteArray out = le32(count.value_or(quint32(entries.size())));
    for (const auto& e : entries) out += e;
    return out;
}

class CanonCard : public ::testing::Test, public CanonTest::ControllerFixture {
protected:
    // Folder listings by parent handle (0xFFFFFFFF: the root); a missing parent is refused.
    void serveFolders(QMap<quint32, QByteArray> folders)
    {
        // The map is captured by value, because the responder is called after this function has
        // returned.
        transport->responder = [folders](const CanonTest::Request& r) {
            // Other commands get a plain OK, so only the listings decide the outcome of a test.
            if (r.opcode != CanonEOSOpcode::listFolderEOS) return ScriptedTransport::ok();
            // The parent handle is the second parameter, after the storage.
            const auto it = folders.find(r.parameters.value(1));
            return it == folders.end() ? ScriptedTransport::code(0x2009) : ScriptedTransport::ok(*it);
        };
    }
};

} // namespace

TEST(CanonFolderListing, EntryLayout)
{
    const auto entries = Controller::parseFolderListing(listing({
        entry(0x10, 0x3001, 0, "DCIM"),
        entry(0x11, 0x3801, 6'000'000, "IMG_0001.JPG", 60), // 4 bytes after the name are skipped
        entry(0x12, 0xB108, 30'000'000, "ABCDEFGHIJKLMNOP"),  // 16 bytes, no terminator
        entry(0x13, 0x3801, 1, "\xFF\xFEX"),
    }));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0], (Controller::EOSFolderEntry{0x10, 0x3001, 0, QStringLiteral("DCIM")}));
    EXPECT_TRUE(entries[0].isFolder());
    EXPECT_EQ(entries[1], (Controller::EOSFolderEntry{0x11, 0x3801, 6'000'000, QStringLiteral("IMG_0001.JPG")}));
    // This entry is found only if the parser steps over the one before it by its stored size of 60
    // and not by a fixed 56.
    EXPECT_EQ(entries[2].name, QStringLiteral("ABCDEFGHIJKLMNOP"));
    // FF and FE are not valid text. Each becomes one replacement character, and the X after them
    // is kept.
    EXPECT_EQ(entries[3].name, QStringLiteral("\uFFFD\uFFFDX"));

    // An absurd count rejects the whole reply, although its first entry is well formed. A count of
    // 3 with two entries present, as on the next line, still gives those two.
    EXPECT_TRUE(Controller::parseFolderListing(listing({entry(1, 0x3801, 1, "A")}, 100000)).isEmpty());
    EXPECT_EQ(Controller::parseFolderListing(listing({entry(1, 0x3801, 1, "A"), entry(2, 0x3801, 1, "B")}, 3)).size(), 2);
    // The second entry says 52 bytes, less than the parser accepts. Parsing ends there and keeps
    // what was read before it.
    EXPECT_EQ(Controller::parseFolderListing(listing({entry(1, 0x3801, 1, "A"), entry(2, 0x3801, 1, "B", 52)})).size(), 1);
    EXPECT_TRUE(Controller::parseFolderListing({}).isEmpty());
    EXPECT_TRUE((Controller::EOSFolderEntry{1, 0x300D, 0, {}}.isMovie()));
    EXPECT_TRUE((Controller::CardImage{1, 0xB108, 0, {}, {}}.isRaw()));
    EXPECT_FALSE((Controller::CardImage{1, 0xB102, 0, {}, {}}.isRaw()));
    // A file without a folder still gets the slash, so its key starts with one.
    EXPECT_EQ((Controller::CardImage{1, 0x3801, 0, QString(), QStringLiteral("A.JPG")}.sortKey()), QStringLiteral("/A.JPG"));
}

TEST_F(CanonCard, ListFolderRequestAndFailures)
{
    serveFolders({{0xFFFFFFFF, listing({entry(1, 0x3801, 5, "A.JPG")})}});
    const auto root = KivoTest::runTask(controller.listFolderEOS(0x00010001, std::nullopt));
    // Two layers: the outer optional is the task's result, the inner one is empty when the listing
    // failed.
    ASSERT_TRUE(root.has_value() && root->has_value());
    // A missing parent is sent as 0xFFFFFFFF, which asks for the root.
    EXPECT_EQ(transport->requests.last().parameters, (QList<quint32>{0x00010001, 0xFFFFFFFF, 0x00100000}));
    // A refused listing gives no value, which a caller can tell from a folder with no entries.
    EXPECT_EQ(KivoTest::runTask(controller.listFolderEOS(0x00010001, 7)).value(), std::nullopt);
    EXPECT_TRUE(sink->contains(QStringLiteral("0x9109 list storage=0x10001 parent=0x7 refused: 0x2009 PTP error 0x2009")));
    // A failed exchange is named by its error's domain and code.
    transport->failOn = [](const CanonTest::Request& r) { return r.parameters.value(1) == 9; };
    EXPECT_EQ(KivoTest::runTask(controller.listFolderEOS(0x00010001, 9)).value(), std::nullopt);
    EXPECT_TRUE(sink->contains(QStringLiteral("0x9109 list storage=0x10001 parent=0x9 failed: PTPError#1")));
    // A closed transport is logged as PTPError#2 and the scripted failure above as PTPError#1, so
    // the log keeps the two apart.
    transport->close();
    EXPECT_EQ(KivoTest::runTask(controller.listFolderEOS(0x00010001, std::nullopt)).value(), std::nullopt);
    EXPECT_TRUE(sink->contains(QStringLiteral("0x9109 list storage=0x10001 parent=0xffffffff failed: PTPError#2")));
}

TEST_F(CanonCard, WalkCountsAndCollectsImages)
{
    // root: DCIM/ (100CANON/ with 2 JPEG + 1 RAW, a movie), MISC/ (refused), two files.
    serveFolders({
        {0xFFFFFFFF, listing({entry(0x10, 0x3001, 0, "DCIM"), entry(0x20, 0x300D, 9, "MVI_1.MOV"),
                              entry(0x21, 0x3801, 1, "ROOT1.JPG"), entry(0x22, 0x3801, 2, "ROOT2.JPG")})},
        {0x10, listing({entry(0x11, 0x3001, 0, "100CANON"), entry(0x12, 0x3001, 0, "MISC")})},
        {0x11, listing({entry(0x31, 0x3801, 3, "IMG_1.JPG"), entry(0x32, 0xB108, 4, "IMG_1.CR3"),
                        entry(0x33, 0xB104, 5, "MVI_2.MP4"), entry(0x34, 0x3801, 6, "IMG_2.JPG")})},
    });
    // Three images in 100CANON and two in the root make 5. The movies 0x300D and 0xB104 are left
    // out, and the refused MISC folder does not spoil the count.
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({0x00010001})), std::optional<int>(5));

    const auto checked = KivoTest::runTask(controller.listCardImagesChecked({0x00010001})).value();
    EXPECT_TRUE(checked.failed); // MISC was refused
    QStringList keys;
    for (const auto& image : checked.images) keys << image.sortKey();
    // The key holds only the nearest folder, so DCIM does not appear. IMG_1.JPG stays ahead of
    // IMG_1.CR3 as in its listing, which shows that the result is not sorted by key.
    EXPECT_EQ(keys, (QStringList{"100CANON/IMG_1.JPG", "100CANON/IMG_1.CR3", "100CANON/IMG_2.JPG", "/ROOT1.JPG", "/ROOT2.JPG"}));
    EXPECT_EQ(checked.images[1], (Controller::CardImage{0x32, 0xB108, 4, QStringLiteral("100CANON"), QStringLiteral("IMG_1.CR3")}));
    // The plain variant gives the same images and drops only the failed flag.
    EXPECT_EQ(KivoTest::runTask(controller.listCardImages({0x00010001})).value(), checked.images);
}

TEST_F(CanonCard, WalkStopsBelowDepthFourWithoutFailing)
{
    // A chain of folders: the root holds folder 1, and folder n holds folder n + 1 and one file
    // with handle 100 + n, for n from 1 to 5.
    QMap<quint32, QByteArray> folders;
    folders[0xFFFFFFFF] = listing({entry(1, 0x3001, 0, "D1")});
    for (quint32 level = 1; level <= 5; ++level)
        folders[level] = listing({entry(level + 1, 0x3001, 0, "D"), entry(100 + level, 0x3801, 1, "F.JPG")});
    serveFolders(folders);
    const auto checked = KivoTest::runTask(controller.listCardImagesChecked({0x00010001})).value();
    // Reaching the depth limit is no failure. Folder 5 would have been served, so a fifth image
    // would appear if the walk went on.
    EXPECT_FALSE(checked.failed);
    EXPECT_EQ(checked.images.size(), 4); // folders at depth 1..4 are listed, depth 5 is not
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({0x00010001})), std::optional<int>(4));
}

TEST_F(CanonCard, CountFallsBackToObjectCounts)
{
    // Folder listings are refused here, which forces the fallback: 12 folders are reported when
    // format 0x3001 is asked for, and 10 objects otherwise.
    transport->responder = [](const CanonTest::Request& r) {
        if (r.opcode == PTPOpcode::getNumObjects)
            return KivoPTPKit::PTPTransportReply{PTPResponse::ok, {r.parameters.value(1) == 0x3001 ? 12u : 10u}, {}};
        return ScriptedTransport::code(0x2005);
    };
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({})), std::optional<int>(0)); // 10 − 12, never below 0
    // With no storage given no listing is tried. The two requests are the count of all objects and
    // the count of folders.
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x1006, 0x1006}));
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({0x00010001})), std::optional<int>(0));
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(0x2005); };
    // The inner value is empty, meaning unknown. A 0 would claim that the card holds no images.
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({})).value(), std::nullopt);
    // The folders cannot be told from the images when their count is refused: unknown, not all.
    transport->responder = [](const CanonTest::Request& r) {
        // Only the count over all formats is answered, with 4. The folder count is refused.
        if (r.opcode == PTPOpcode::getNumObjects && r.parameters.value(1) == 0)
            return KivoPTPKit::PTPTransportReply{PTPResponse::ok, {4u}, {}};
        return ScriptedTransport::code(0x2005);
    };
    EXPECT_EQ(KivoTest::runTask(controller.countCardImages({})).value(), std::nullopt);
}

TEST_F(CanonCard, EventPollingAndRawDump)
{
    KivoTest::runTask(controller.pollEventsWithRawDump());
    EXPECT_TRUE(transport->requests.isEmpty()); // not in remote mode yet
    KivoTest::runTask(controller.enterRemoteMode());

    // Each of the 37 records takes 16 bytes, 592 together, and the empty one adds 8, which makes
    // exactly 600.
    QByteArray reply;
    for (int i = 0; i < 37; ++i) reply += CanonTest::record(0xC189, le32(0xD101) + le32(quint32(i)));
    reply += CanonTest::record(0, {});
    reply = reply.left(600);
    transport->responder = [reply](const CanonTest::Request&) { return ScriptedTransport::ok(reply); };
    // Drops the lines logged while entering remote mode, so the dump can be checked by index.
    sink->entries.clear();
    const auto events = KivoTest::runTask(controller.pollEventsWithRawDump()).value();
    // The 37 property records plus the terminator, which is returned as an event too.
    EXPECT_EQ(events.size(), 38); // the terminator ends the 600 bytes
    const QStringList dump = sink->messages(QStringLiteral("ptp.event"));
    // One header, eight rows of 64 bytes and a closing line. The last row starts at 7 × 64 = 448,
    // and 600 − 512 leaves the 88 bytes named at the end.
    ASSERT_EQ(dump.size(), 10);
    EXPECT_EQ(dump[0], QStringLiteral("RAW GetEvent response: 600 bytes"));
    EXPECT_TRUE(dump[1].startsWith(QStringLiteral("  +0000: 10 00 00 00 89 C1 00 00 01 D1")));
    EXPECT_TRUE(dump[8].startsWith(QStringLiteral("  +0448: ")));
    EXPECT_EQ(dump[9], QStringLiteral("  … (88 more bytes)"));

    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    try {
        KivoTest::runTask(controller.pollEvents(true));
        ADD_FAILURE() << "no error";
    } catch (const PTPSession::PTPError& e) {
        // A busy reply is thrown with its response code and not passed off as an empty list of
        // events.
        EXPECT_EQ(e.code(), PTPResponse::deviceBusy);
    }
}

TEST(CanonRawReplySummary, EventsAndHandles)
{
    using CanonTest::record;
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::none, QByteArray("x")), std::nullopt);
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::events, {}), QStringLiteral("0 events"));
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::events, hex("08000000 00000000")),
              QStringLiteral("1 event(s): 0x0000"));
    // Handle, format, a zero word and the size, in that order. The 0xC1A7 record below has one
    // more zero word after the size, and both must give the same kind of summary.
    const QByteArray transfer = record(0xC186, le32(0x9001) + hex("0138 0000") + le32(0) + le32(123));
    const QByteArray ex64 = record(0xC1A7, le32(0x9002) + le32(0xB108) + le32(0) + le32(77) + le32(0));
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::events, transfer + ex64 + record(0xC181, le32(5))),
              QStringLiteral("3 event(s): 0xC186 h=0x00009001 123B fmt=0x3801, 0xC1A7 h=0x00009002 77B fmt=0xB108, 0xC181 h=0x00000005"));
    // Thirteen events are too many to list. The list is cut with an ellipsis while the leading
    // number still gives the full 13.
    QByteArray thirteen;
    for (int i = 0; i < 13; ++i) thirteen += record(0xC189, le32(0xD101) + le32(1));
    EXPECT_TRUE(Controller::rawReplySummary(RawDecode::events, thirteen)->endsWith(QStringLiteral("0xC189, …")));
    EXPECT_TRUE(Controller::rawReplySummary(RawDecode::events, thirteen)->startsWith(QStringLiteral("13 event(s): ")));

    QByteArray twenty = le32(20);
    for (quint32 i = 1; i <= 20; ++i) twenty += le32(i);
    const QString many = *Controller::rawReplySummary(RawDecode::objectHandles, twenty);
    EXPECT_TRUE(many.startsWith(QStringLiteral("20 handle(s): 0x00000001, ")));
    // 0x10 is handle 16, so the last four of the twenty are left out.
    EXPECT_TRUE(many.endsWith(QStringLiteral("0x00000010, …")));
    // The header promises three handles but none follow. The promised count is kept and the
    // ellipsis marks what is absent.
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::objectHandles, le32(3)), QStringLiteral("3 handle(s), …"));
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::objectHandles, le32(0)), QStringLiteral("0 handle(s)"));
    // Two bytes are too short even for the 32-bit count.
    EXPECT_EQ(Controller::rawReplySummary(RawDecode::objectHandles, hex("0100")), QStringLiteral("unparseable"));
}
