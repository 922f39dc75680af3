// The engine's rules that need no camera: EOS event dispatch, the transfer-queue rule, the
// state notifications, exposure tracking and the save-folder lists.

#include "CanonEngineTestAccess.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include "Platform/NotificationCenter.h"
#include "Platform/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>


using namespace KivoPTPKit;
using Access = KivoPTPKit::CanonEngineTestAccess;

namespace {

// Joins the values as little-endian 32-bit words whatever the host's byte order; 0x300 becomes 00
// 03 00 00.
QByteArray words(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 v : values) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    return out;
}

// A 0xC186 payload: handle, format (16 bits) and padding, two words, size at byte 12.
CanonEvent transferRequest(quint32 handle, std::optional<quint32> size, quint16 format = 0x3801, quint32 code = 0xC186)
{
    QByteArray payload = words({handle});
    // Written as a full word, so the upper half supplies the padding: 0xB108 becomes 08 B1 00 00.
    payload += words({format});
    payload += words({0});
    // Without a size the payload ends after 12 bytes, so a reader looking for the word at byte 12
    // has to notice that it is missing.
    if (size) payload += words({*size});
    return CanonEvent{code, payload};
}

// Two words, the property and then its new value.
CanonEvent propertyValue(quint32 property, quint32 value) { return CanonEvent{0xC189, words({property, value})}; }

CanonEvent allowedValues(quint32 property, QList<quint32> values, std::optional<quint32> count = std::nullopt)
{
    // The count normally matches the list. A caller can pass another one to build a record that
    // claims more values than it carries, such as 600 with a single value.
    QByteArray payload = words({property, 3, count.value_or(quint32(values.size()))});
    for (quint32 v : values) payload += words({v});
    return CanonEvent{0xC18A, payload};
}

class CanonEngineRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder and the two flags are static, so they outlive any one engine. They are set
        // again here before the engine is built, so that a value left by another test cannot reach
        // this one.
        CanonCameraManager::setSaveDirectory(dir.path());
        CanonCameraManager::treatsRawAsPhoto = false;
        CanonCameraManager::autoApplyPresetsOnConnect = false;
        CanonCameraManager::Environment env;
        // The engine gets pointers to the fixture's own clock and notification center, so a test
        // decides when time passes and sees what is posted.
        env.clock = &clock;
        env.notifications = &center;
        engine = std::make_unique<CanonCameraManager>(env);
        for (const char* name : {"CanonCameraStateChanged", "CanonCameraConnected", "CanonCameraDisconnected"})
            center.observe(QString::fromLatin1(name), &context, [this, name](const QVariantMap& info) {
                // Recorded as name:state. Notifications that carry no state leave the part after
                // the colon empty, as in "CanonCameraConnected:".
                posted << QString::fromLatin1(name) + QLatin1Char(':') + info.value(QStringLiteral("state")).toString();
            });
    }

    QTemporaryDir dir;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    QObject context;
    // Declared after clock and center, so it is destroyed before the two objects it was given
    // pointers to.
    std::unique_ptr<CanonCameraManager> engine;
    QStringList posted;
};

} // namespace

TEST_F(CanonEngineRules, TransferRequestsAreReturnedInOrderAndRecordWhatTheyAnnounce)
{
    KivoTest::LogCapture log;
    const QList<quint32> handles = engine->handleEOSEvents({
        transferRequest(0x100, 1234, 0xB108), transferRequest(0x100, 1234, 0xB108),
        transferRequest(0x200, 999, 0x3801, 0xC1B8), transferRequest(0x200, std::nullopt), // size word missing
        CanonEvent{0xC193, words({0x300})},                                                  // not a transfer
        CanonEvent{0xC1F6, words({0x301})},                                                  // nor this
        transferRequest(0, 10),                                                              // handle 0 is nothing
    });
    // Repeats are kept at this stage: the doubled 0x100 and both records for 0x200 come back.
    // Dropping duplicates is left to enqueueTransferRequests.
    EXPECT_EQ(handles, (QList<quint32>{0x100, 0x100, 0x200, 0x200}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("unknown event 0xC1F6 (ignored — not a transfer request; unknown to libgphoto2 too) payload=01 03 00 00")));
    EXPECT_EQ(Access::sizes(*engine).value(0x100), 1234u);
    EXPECT_EQ(Access::sizes(*engine).value(0x200), 999u); // an absent size keeps the earlier one
    EXPECT_EQ(Access::formats(*engine).value(0x100), 0xB108u);
    EXPECT_FALSE(Access::lfn(*engine).contains(0x200)); // a later 0xC186 takes the chunked mark away

    engine->enqueueTransferRequests(handles, QStringLiteral("poll"));
    // Four handles went in and two are queued; the second 0x100 is logged as already queued.
    EXPECT_EQ(engine->lastPollHandles(), (QList<quint32>{0x100, 0x200}));
    EXPECT_TRUE(log.contains(QStringLiteral("transfer request 0x00000100 from poll already queued")));

    // Puts one handle in the failed state and another in the middle of a download. A request from
    // polling skips both, each with its own reason in the log, and leaves the queue as it was.
    Access::transfers(*engine).markFailed(0x300);
    Access::transfers(*engine).beginDownload(0x400);
    engine->enqueueTransferRequests({0x300, 0x400}, QStringLiteral("connect post-poll 2"));
    EXPECT_EQ(engine->lastPollHandles(), (QList<quint32>{0x100, 0x200}));
    EXPECT_TRUE(log.contains(QStringLiteral("transfer request 0x00000300 from connect post-poll 2 SKIPPED — handle previously failed this session")));
    EXPECT_TRUE(log.contains(QStringLiteral("transfer request 0x00000400 from connect post-poll 2 SKIPPED — handle still marked in-flight/downloaded")));

    // A pushed transfer request for a failed handle is queued all the same.
    QByteArray pushed = words({24}) ;
    // A PTP event container of 24 bytes, the length given in its first word: 4 for the length, 2
    // for type 4 (event), 2 for the code 0xC186 stored low byte first, and 16 for the transaction
    // id 7 and three parameters, of which 0x300 is the handle.
    pushed += QByteArray::fromHex("0400" "86C1") + words({7, 0x300, 0, 0});
    engine->handlePTPEvent(pushed);
    // The pushed handle may not be in the queue yet when handlePTPEvent returns, so the test waits
    // for it for up to a second.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastPollHandles().size() == 3; }, 1000))
        << "the pushed transfer request was not queued";
    EXPECT_EQ(engine->lastPollHandles(), (QList<quint32>{0x100, 0x200, 0x300}));
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Interrupt: handle 0x00000300 — press Download"));
}

TEST_F(CanonEngineRules, PropertyRecordsPublishLabelsAndOptionLists)
{
    engine->handleEOSEvents({
        propertyValue(0xD101, 0x00FF),
        propertyValue(0xD11B, 412),
        allowedValues(0xD103, {0x48, 0x50, 0x48}),
        allowedValues(0xD101, {0x20}, 600),        // an absurd count: ignored
        allowedValues(0xD105, {1, 2, 3}),          // no list for this property
        CanonEvent{0xC189, words({0xD102})},       // value word missing: no effect
        CanonEvent{0xC1A7, words({0x900, 0x3801, 0, 100})},
        CanonEvent{0xC1A7, words({0x900, 0x3801, 0, 100})},
    });
    // A code with no known label is still published, as its hex value.
    EXPECT_EQ(engine->aperture(), QStringLiteral("Av 0x00FF"));
    EXPECT_EQ(engine->lastAvailableShots(), 412u);
    // The repeated 0x48 appears once, and the order of first appearance is kept.
    EXPECT_EQ(engine->isoOptions(), (QStringList{CanonISOValues::label(0x48), CanonISOValues::label(0x50)}));
    // The record claimed 600 values and carried one. It is dropped as a whole, so the one value it
    // did carry is not published either.
    EXPECT_TRUE(engine->apertureOptions().isEmpty());
    // The record without a value word changed nothing, so the starting dash is still there.
    EXPECT_EQ(engine->shutterSpeed(), QStringLiteral("\u2014"));
    // The same object record arrived twice and counts once.
    EXPECT_EQ(engine->cardObjectCount(), 1);
    EXPECT_EQ(CanonCameraManager::optionLabels({0x0123}, 0xD103), QStringList{QStringLiteral("ISO 0x0123")});
    // For a property without a label table the value itself becomes the label, in decimal.
    EXPECT_EQ(CanonCameraManager::optionLabels({3}, 0xD105), QStringList{QStringLiteral("3")});
}

TEST_F(CanonEngineRules, StateChangesPostTheirNotifications)
{
    Access::setState(*engine, PTPConnectionState::connecting());
    Access::setState(*engine, PTPConnectionState::connecting()); // no change, nothing posted
    Access::setState(*engine, PTPConnectionState::connected());
    // Leaving the connected state posts the state change first and then the disconnect, the same
    // order as on connecting.
    Access::setState(*engine, PTPConnectionState::error(QStringLiteral("boom")));
    // An error with another text counts as a new state and is posted. No second disconnect
    // follows, because the state before it was already not connected.
    Access::setState(*engine, PTPConnectionState::error(QStringLiteral("bang")));
    EXPECT_EQ(posted, (QStringList{
                          QStringLiteral("CanonCameraStateChanged:connecting"),
                          QStringLiteral("CanonCameraStateChanged:connected"),
                          QStringLiteral("CanonCameraConnected:"),
                          QStringLiteral("CanonCameraStateChanged:error(\"boom\")"),
                          QStringLiteral("CanonCameraDisconnected:"),
                          QStringLiteral("CanonCameraStateChanged:error(\"bang\")"),
                      }));
}

TEST_F(CanonEngineRules, ExposureTrackingFollowsTheReleaseStateWithATimeOut)
{
    KivoTest::LogCapture log;
    engine->setTracksShutterRelease(true);
    // Value 0 of property 0xD1B7 starts an exposure; value 1, further down, ends it.
    engine->handleEOSEvents({propertyValue(0xD1B7, 0)});
    EXPECT_TRUE(engine->isExposing());
    engine->handleEOSEvents({propertyValue(0xD1B7, 0)}); // already exposing: no second start
    EXPECT_EQ(log.messages(QStringLiteral("ptp.shutter")).count(QStringLiteral("shutter fired")), 1);
    // Moving the virtual clock to the limit ends the exposure without any event and without real
    // waiting.
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_FALSE(engine->isExposing());
    EXPECT_TRUE(log.contains(QStringLiteral("exposure ended after 5000 ms — no photo-ready within 5 s")));

    engine->handleEOSEvents({propertyValue(0xD1B7, 0)});
    // 1200 ms is under the 5000 ms limit, so this exposure is ended by the event, and the logged
    // length runs from its own start, not from the first one.
    clock.advance(std::chrono::milliseconds(1200));
    engine->handleEOSEvents({propertyValue(0xD1B7, 1)});
    EXPECT_FALSE(engine->isExposing());
    EXPECT_TRUE(log.contains(QStringLiteral("exposure ended after 1200 ms — photo ready")));
}

TEST_F(CanonEngineRules, CommandsWithoutACameraReportIt)
{
    // With no camera the commands still run to their end without throwing. takePicture reports
    // through lastErrorMessage, debugShootOnly through debugLog.
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture()));
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("No camera connected"));
    ASSERT_TRUE(KivoTest::runTask(engine->debugShootOnly()));
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Shoot: no camera"));
    engine->debugStartHandleDownloader();
    engine->debugStopHandleDownloader();
    EXPECT_FALSE(engine->isDownloaderRunning());
    EXPECT_EQ(CanonCameraManager::manufacturerName(0x07B4), QStringLiteral("OM System"));
    // An unlisted vendor id falls back to its hex form, while an unlisted file format gives
    // nullopt, so a caller of fileExtension has to handle having no extension.
    EXPECT_EQ(CanonCameraManager::manufacturerName(0x1234), QStringLiteral("Vendor 0x1234"));
    EXPECT_EQ(CanonCameraManager::fileExtension(0xB108), QStringLiteral("cr3"));
    EXPECT_EQ(CanonCameraManager::fileExtension(0xB102), std::nullopt);
}

TEST_F(CanonEngineRules, SaveFolderListsPhotosAndSideFiles)
{
    for (const char* name : {"IMG_1.JPG", "IMG_2.jpeg", "IMG_3.CR3", "clip.mov", ".hidden.jpg"}) {
        QFile f(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Sorts the names so the checks do not depend on the order the engine lists them in. The sort
    // is case-sensitive, which puts IMG_3.CR3 before clip.mov.
    auto names = [](const QList<QUrl>& urls) {
        QStringList out;
        for (const QUrl& u : urls) out << u.fileName();
        out.sort();
        return out;
    };
    // The extension is matched without regard to case, but .jpeg is not taken for .jpg: IMG_2.jpeg
    // is in neither list, and nor is the hidden file.
    EXPECT_EQ(names(engine->ptpScratchOrphanURLs()), QStringList{QStringLiteral("IMG_1.JPG")});
    EXPECT_EQ(names(engine->ptpScratchRawURLs()), (QStringList{QStringLiteral("IMG_3.CR3"), QStringLiteral("clip.mov")}));
    ASSERT_TRUE(KivoTest::runTask(engine->rescanSaveFolder()));
    EXPECT_EQ(engine->savedJPEGCount(), 1);
    // There are two side files but one RAW: clip.mov is listed beside the CR3 without being
    // counted.
    EXPECT_EQ(engine->savedRAWCount(), 1);

    CanonCameraManager::treatsRawAsPhoto = true;
    // The rescan sorts the files again under the new flag: the CR3 moves to the photos and
    // clip.mov stays a side file. The RAW count remains 1 although the CR3 has changed lists.
    ASSERT_TRUE(KivoTest::runTask(engine->rescanSaveFolder()));
    EXPECT_EQ(names(engine->savedPhotoURLs()), (QStringList{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_3.CR3")}));
    EXPECT_EQ(names(engine->savedRawURLs()), QStringList{QStringLiteral("clip.mov")});
    EXPECT_EQ(engine->savedRAWCount(), 1);

    engine->clearScratchFolder();
    EXPECT_TRUE(engine->savedPhotoURLs().isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("IMG_1.JPG"))));
    // Clearing the photos leaves the side files alone; they have their own call below.
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("clip.mov"))));

    // The capture-pipeline section clears the side files.
    KivoTest::LogCapture log;
    engine->clearRawScratchFiles();
    EXPECT_TRUE(engine->savedRawURLs().isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("clip.mov"))));
    // One of one, because the CR3 was listed as a photo at the last rescan and clip.mov was the
    // only side file left.
    EXPECT_TRUE(log.contains(QStringLiteral("RAW scratch files: cleared 1 of 1")));
    // The flag is static and would otherwise stay set after this test for code that does not go
    // through SetUp.
    CanonCameraManager::treatsRawAsPhoto = false;
}

// One side file removed: deleted and taken out of savedRawURLs, everything else left as it
// was. A URL that is not listed has its file deleted all the same and changes no list; a
// folder named like a side file leaves the list but is never deleted.
TEST_F(CanonEngineRules, RemovingOneRawScratchFileTakesThatFileOnly)
{
    const QDir folder(dir.path());
    // Has to exist before the loop below, since QFile does not create the folder that
    // D.cr3/inner.cr3 goes into.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("D.cr3")));
    const auto url = [&](const QString& name) { return QUrl::fromLocalFile(folder.filePath(name)); };
    for (const char* name : {"IMG_1.JPG", "A.CR3", "B.cr2", "clip.mov", "D.cr3/inner.cr3"}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(KivoTest::runTask(engine->rescanSaveFolder()));
    auto names = [](const QList<QUrl>& urls) {
        QStringList out;
        for (const QUrl& u : urls) out << u.fileName();
        out.sort();
        return out;
    };
    // The scan goes by name and does not descend: the folder D.cr3 is listed like a file, while
    // inner.cr3 inside it is not.
    ASSERT_EQ(names(engine->savedRawURLs()),
              (QStringList{QStringLiteral("A.CR3"), QStringLiteral("B.cr2"), QStringLiteral("D.cr3"), QStringLiteral("clip.mov")}));

    engine->removeRawScratchFile(url(QStringLiteral("A.CR3")));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("A.CR3"))));
    // The list is already up to date here, with no rescan after the removal.
    EXPECT_EQ(names(engine->savedRawURLs()), (QStringList{QStringLiteral("B.cr2"), QStringLiteral("D.cr3"), QStringLiteral("clip.mov")}));
    EXPECT_EQ(names(engine->savedPhotoURLs()), QStringList{QStringLiteral("IMG_1.JPG")});

    // Not a listed side file (one already removed, one no refresh has listed yet): no list
    // changes, and the file there is deleted all the same.
    const QList<QUrl> sides = engine->savedRawURLs();
    {
        // Created after the last rescan, so the file is on disk but in none of the engine's lists.
        QFile f(folder.filePath(QStringLiteral("F.crw")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    engine->removeRawScratchFile(url(QStringLiteral("A.CR3")));
    engine->removeRawScratchFile(url(QStringLiteral("F.crw")));
    // Compares the URLs themselves, unsorted, so a change of order would fail as well.
    EXPECT_EQ(engine->savedRawURLs(), sides);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("F.crw"))));
    EXPECT_EQ(names(engine->savedPhotoURLs()), QStringList{QStringLiteral("IMG_1.JPG")});

    // A folder named like a side file leaves the list but keeps what it holds.
    engine->removeRawScratchFile(url(QStringLiteral("D.cr3")));
    // The inner file still being there proves that the folder was not removed. The listing below
    // could not show it, because QDir::Files leaves folders out.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("D.cr3/inner.cr3"))));
    EXPECT_EQ(names(engine->savedRawURLs()), (QStringList{QStringLiteral("B.cr2"), QStringLiteral("clip.mov")}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("B.cr2"), QStringLiteral("IMG_1.JPG"), QStringLiteral("clip.mov")}));
}

// --- the observable model over the engine --------------------------------------------------

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"

TEST_F(CanonEngineRules, TheModelMirrorsTheEngineAndNotifiesOnlyRealChanges)
{
    // Sent before the model exists, so the model can only have this aperture by copying it when it
    // is created.
    engine->handleEOSEvents({propertyValue(0xD101, 0x30)});
    CanonCamera model(CanonCamera::SessionPolicy::hostManaged, *engine);
    EXPECT_FALSE(engine->autoStartSessionOnConnect);
    EXPECT_EQ(model.aperture(), engine->aperture()); // copied at creation
    EXPECT_EQ(model.cardBackupSlot(), QStringLiteral("off"));

    int apertureSignals = 0, isoSignals = 0;
    QObject::connect(&model, &CanonCamera::apertureChanged, &context, [&] { ++apertureSignals; });
    QObject::connect(&model, &CanonCamera::isoChanged, &context, [&] { ++isoSignals; });
    const QString before = engine->aperture();
    // The aperture goes to 0x38 and back to 0x30 before the model copies anything. The copy then
    // finds the value it already holds, so no signal is sent.
    engine->handleEOSEvents({propertyValue(0xD101, 0x38), propertyValue(0xD101, 0x30)}); // there and back
    engine->handleEOSEvents({propertyValue(0xD103, 0x48)});
    EXPECT_EQ(model.iso(), QStringLiteral("\u2014")); // the copy runs in a later turn
    // Waiting for the ISO signal also shows that a copy has taken place, which gives the check for
    // zero aperture signals its meaning.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return isoSignals > 0; }, 1000)) << "the model never copied the new ISO";
    EXPECT_EQ(isoSignals, 1);
    EXPECT_EQ(apertureSignals, 0);
    EXPECT_EQ(model.aperture(), before);
    EXPECT_EQ(model.iso(), engine->iso());

    // Offsets read from the engine at the moment of the call.
    EXPECT_EQ(model.cameraStandardOffsetSeconds(), std::nullopt);
    // 1,700,003,600 - 1,700,000,000 gives the UTC offset of 3600 s. With 0xD17E at 1 the standard
    // offset is an hour less, so 3600 - 3600 = 0.
    engine->handleEOSEvents({propertyValue(0xD17C, 1'700'000'000), propertyValue(0xD113, 1'700'003'600),
                             propertyValue(0xD17E, 1)});
    EXPECT_EQ(engine->cameraUTCOffsetSeconds(), 3600);
    EXPECT_EQ(model.cameraStandardOffsetSeconds(), 0);
    EXPECT_FALSE(model.supportsClockSync());
    EXPECT_FALSE(model.isSessionRunning());
    EXPECT_FALSE(model.stillFormatFamily().has_value());
    EXPECT_TRUE(model.jpegQualityOptions().isEmpty());

    // A second model on the same engine. Creating it with autoStart switches the engine's flag on,
    // and creating a host-managed one afterwards does not switch it off, so the order in which
    // models are created matters.
    CanonCamera autoModel(CanonCamera::SessionPolicy::autoStart, *engine);
    EXPECT_TRUE(engine->autoStartSessionOnConnect);
    CanonCamera later(CanonCamera::SessionPolicy::hostManaged, *engine);
    EXPECT_TRUE(engine->autoStartSessionOnConnect); // a later host-managed model leaves it set
}
