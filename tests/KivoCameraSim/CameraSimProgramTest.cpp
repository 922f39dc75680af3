// kivo-camera-sim as a program: what it serves over PTP/IP on its loopback port, to the
// project's own transport and to gphoto2, an independent PTP/IP client.

#include "SimulatorProcess.h"

#include "KivoCore/ImageHelpers.h"
#include "PTPWire/PTPDecoder.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "PTPWire/PTPObjectInfo.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/SimulatorSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using KivoCameraSim::OperationRequest;
using KivoCameraSim::SimulatorSettings;
using KivoCameraSim::VirtualCamera;

namespace {

// The card the program is started with, and the same body built here: the bytes of every
// object the program serves are known without asking it.
struct Card {
    QStringList arguments;
    SimulatorSettings settings;
};

Card smallCard() {
    Card card;
    card.arguments = {QStringLiteral("--objects"), QStringLiteral("2"), QStringLiteral("--jpeg-size"),
                      QStringLiteral("1200k"), QStringLiteral("--raw-size"), QStringLiteral("2500k")};
    card.settings.objects = 2;
    card.settings.jpegSize = 1'200'000;
    card.settings.rawSize = 2'500'000;
    return card;
}

QMap<QString, QByteArray> filesOf(VirtualCamera& camera) {
    QMap<QString, QByteArray> files;
    for (quint32 handle : camera.objectHandles())
        if (const auto o = camera.object(handle); o && !o->isFolder()) files.insert(o->filename, o->content->readAll());
    return files;
}

QMap<QString, QByteArray> filesIn(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly)) files.insert(name, file.readAll());
    }
    return files;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(CameraSimProgram, ServesItsCardOverPtpIpUntilStopped) {
    QTemporaryDir dir;
    const Card card = smallCard();
    const auto expected = filesOf(*KivoCameraSim::makeSimulatedBody(card.settings));
    ASSERT_EQ(expected.size(), 4);

    KivoTest::SimulatorProcess simulator;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    ASSERT_TRUE(simulator.start(card.arguments, log)) << readText(log).toStdString();

    KivoPTPKit::PTPIPTransport transport(KivoPTPKit::PTPIPTransport::Configuration(
        QStringLiteral("127.0.0.1"), simulator.port(),
        KivoPTPKit::PTPIPClientIdentity(QByteArray(16, '\x5A'), QStringLiteral("Test (Linux)"))));
    ASSERT_TRUE(KivoTest::runTask(transport.open(), 20000));
    const auto opened = KivoTest::runTask(transport.transact(0x1002, {1}, std::nullopt));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->code, 0x2001);
    const auto listing = KivoTest::runTask(transport.transact(0x1007, {0xFFFFFFFF, 0, 0}, std::nullopt));
    ASSERT_TRUE(listing);
    KivoPTPKit::PTPDecoder handles(listing->data);
    QMap<QString, QByteArray> served;
    for (quint32 n = handles.readUInt32().value_or(0); n > 0; --n) {
        const quint32 handle = handles.readUInt32().value_or(0);
        const auto info = KivoTest::runTask(transport.transact(0x1008, {handle}, std::nullopt));
        ASSERT_TRUE(info);
        const auto parsed = KivoPTPKit::PTPObjectInfo::parse(info->data);
        ASSERT_TRUE(parsed);
        if (parsed->isFolder()) continue;
        const auto object = KivoTest::runTask(transport.transact(0x1009, {handle}, std::nullopt), 20000);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->code, 0x2001);
        served.insert(parsed->filename, object->data);
    }
    EXPECT_EQ(served.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_TRUE(served.value(it.key()) == it.value()) << it.key().toStdString() << " differs";
    transport.close();

    EXPECT_EQ(simulator.stop(), 0);   // a clean stop on SIGTERM
    const QString transactions = readText(log);
    EXPECT_TRUE(transactions.contains(QLatin1String("host \"Test (Linux)\" connected"))) << transactions.toStdString();
    EXPECT_TRUE(transactions.contains(QLatin1String("op 0x1002 [0x00000001] -> 0x2001"))) << transactions.toStdString();
    EXPECT_TRUE(transactions.contains(QLatin1String("op 0x1009 ["))) << transactions.toStdString();
}

namespace {

// gphoto2 run against the simulator on `port`, from a private home, so that nothing of the
// user's gphoto2 settings counts and nothing is left.
class GPhoto2Client {
public:
    GPhoto2Client(QString program, const QString& home, quint16 port)
        : m_program(std::move(program)),
          // The second port is the event channel's: without it the client opens that channel on
          // 15740, where a body serves both channels.
          m_port(QStringLiteral("ptpip:127.0.0.1:%1:%1").arg(port))
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(home);
        m_environment.insert(QStringLiteral("HOME"), home);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            m_environment.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
        m_environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    }

    // Runs one action in `folder` and returns what the client printed; a failed run fails the test.
    QString run(const QStringList& action, const QString& folder) const
    {
        QDir().mkpath(folder);
        QProcess client;
        client.setProcessEnvironment(m_environment);
        client.setWorkingDirectory(folder);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(m_program, QStringList{QStringLiteral("--port"), m_port, QStringLiteral("--camera"), QStringLiteral("PTP/IP Camera")} + action);
        const bool finished = client.waitForFinished(120000);
        if (!finished) client.kill(), client.waitForFinished(5000);
        const QString output = QString::fromUtf8(client.readAll());
        EXPECT_TRUE(finished && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0)
            << action.join(QLatin1Char(' ')).toStdString() << ":\n" << output.toStdString();
        return output;
    }

private:
    QString m_program;
    QString m_port;
    QProcessEnvironment m_environment;
};

QString findGPhoto2() { return QStandardPaths::findExecutable(QStringLiteral("gphoto2")); }
const char* const noGPhoto2 = "gphoto2 is not installed (scripts/install-deps installs it): the simulator is not tried "
                              "with an independent PTP/IP client";

} // namespace

// One simulated make as gphoto2 meets it: its model, an ISO it is set to, the name the client
// gives its next shot (a shot fetched from a Canon's or a Sony's memory is named by the client,
// a Nikon's by the body), and whether the card is open to it (a Sony body in PC Remote mode
// keeps its card to itself).
struct GPhoto2Case {
    const char* make;
    const char* model;
    const char* iso;
    const char* shotName;
    bool showsCard;
};

class CameraSimProgramWithGPhoto2 : public ::testing::TestWithParam<GPhoto2Case> {};

TEST_P(CameraSimProgramWithGPhoto2, SummaryListDownloadsShotAndSetting) {
    const GPhoto2Case& make = GetParam();
    const QString gphoto2 = findGPhoto2();
    if (gphoto2.isEmpty()) GTEST_SKIP() << noGPhoto2;

    QTemporaryDir dir;
    Card card = smallCard();
    card.arguments << QStringLiteral("--make") << QString::fromLatin1(make.make);
    card.settings.make = QString::fromLatin1(make.make);
    const auto body = KivoCameraSim::makeSimulatedBody(card.settings);
    const auto cardFiles = make.showsCard ? filesOf(*body) : QMap<QString, QByteArray>{};

    KivoTest::SimulatorProcess simulator;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    ASSERT_TRUE(simulator.start(card.arguments, log)) << readText(log).toStdString();
    const GPhoto2Client client(gphoto2, dir.filePath(QStringLiteral("home")), simulator.port());
    auto run = [&](const QStringList& action, const QString& folder) { return client.run(action, folder); };

    const QString summary = run({QStringLiteral("--summary")}, dir.path());
    EXPECT_TRUE(summary.contains(QStringLiteral("Model: %1").arg(QString::fromLatin1(make.model)))) << summary.toStdString();

    const QString listing = run({QStringLiteral("--list-files")}, dir.path());
    for (const QString& name : filesOf(*body).keys())
        EXPECT_EQ(listing.contains(name), make.showsCard) << name.toStdString() << " in:\n" << listing.toStdString();

    const QString downloads = dir.filePath(QStringLiteral("all"));
    run({QStringLiteral("--get-all-files")}, downloads);
    const auto downloaded = filesIn(downloads);
    EXPECT_EQ(downloaded.keys(), cardFiles.keys());
    for (auto it = cardFiles.cbegin(); it != cardFiles.cend(); ++it)
        EXPECT_TRUE(downloaded.value(it.key()) == it.value()) << it.key().toStdString() << " differs";

    // The shot gphoto2 fetches is the body's next file, an image of the size asked for.
    const QString captures = dir.filePath(QStringLiteral("capture"));
    run({QStringLiteral("--capture-image-and-download")}, captures);
    const auto captured = filesIn(captures);
    ASSERT_EQ(captured.keys(), QStringList{QString::fromLatin1(make.shotName)}) << readText(log).right(4000).toStdString();
    EXPECT_EQ(quint64(captured.first().size()), card.settings.jpegSize);
    EXPECT_FALSE(QImage::fromData(captured.first(), "jpeg").isNull());

    // A setting the body keeps: a new client reads it back.
    const QString iso = QString::fromLatin1(make.iso);
    run({QStringLiteral("--set-config"), QStringLiteral("iso=") + iso}, dir.path());
    const QString readBack = run({QStringLiteral("--get-config"), QStringLiteral("iso")}, dir.path());
    EXPECT_TRUE(readBack.contains(QStringLiteral("Current: ") + iso + QLatin1Char('\n'))) << readBack.toStdString();

    EXPECT_EQ(simulator.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryMake, CameraSimProgramWithGPhoto2,
                         ::testing::Values(GPhoto2Case{"canon", "Canon EOS R6", "400", "capt0000.jpg", true},
                                           GPhoto2Case{"nikon", "Z 8", "800", "DSC_0003.JPG", true},
                                           GPhoto2Case{"sony", "ILCE-7SM3", "400", "capt0000.jpg", false}),
                         [](const ::testing::TestParamInfo<GPhoto2Case>& info) { return std::string(info.param.make); });

// A body set to shoot RAW as gphoto2 sets it: the capture brings the RAW file (and the JPEG where
// the setting asks for one), and LibRaw finds the RAW file's embedded preview.
struct GPhoto2RawCase {
    const char* make;
    const char* setting;    // gphoto2's --set-config argument
    QStringList extensions; // of the files the capture brings, sorted
};

class CameraSimProgramRawWithGPhoto2 : public ::testing::TestWithParam<GPhoto2RawCase> {};

TEST_P(CameraSimProgramRawWithGPhoto2, CaptureBringsTheRawFileWithItsPreview) {
    const GPhoto2RawCase& make = GetParam();
    const QString gphoto2 = findGPhoto2();
    if (gphoto2.isEmpty()) GTEST_SKIP() << noGPhoto2;

    QTemporaryDir dir;
    Card card = smallCard();
    card.arguments << QStringLiteral("--make") << QString::fromLatin1(make.make);
    KivoTest::SimulatorProcess simulator;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    ASSERT_TRUE(simulator.start(card.arguments, log)) << readText(log).toStdString();
    const GPhoto2Client client(gphoto2, dir.filePath(QStringLiteral("home")), simulator.port());

    client.run({QStringLiteral("--set-config"), QString::fromLatin1(make.setting)}, dir.path());
    const QString captures = dir.filePath(QStringLiteral("capture"));
    const QString output = client.run({QStringLiteral("--capture-image-and-download")}, captures);
    QStringList extensions;
    for (const QString& name : QDir(captures).entryList(QDir::Files)) {
        const QString path = QDir(captures).filePath(name);
        const QString extension = QFileInfo(name).suffix().toLower();
        extensions.append(extension);
        const bool raw = extension == QLatin1String("nef") || extension == QLatin1String("arw");
        EXPECT_EQ(QFileInfo(path).size(), qint64(raw ? card.settings.rawSize : card.settings.jpegSize)) << name.toStdString();
        EXPECT_EQ(KivoCore::ImageHelpers::isRawImage(path), raw) << name.toStdString();
        const auto preview = KivoCore::ImageHelpers::thumbnailImage(path, 2048);
        EXPECT_TRUE(preview && !preview->isNull()) << name.toStdString() << (raw ? ": LibRaw finds no preview" : ": does not decode");
    }
    extensions.sort();
    EXPECT_EQ(extensions, make.extensions) << output.toStdString() << readText(log).right(4000).toStdString();
    EXPECT_EQ(simulator.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(NikonAndSony, CameraSimProgramRawWithGPhoto2,
                         ::testing::Values(GPhoto2RawCase{"nikon", "imagequality=NEF+Fine", {"jpg", "nef"}},
                                           GPhoto2RawCase{"sony", "imagequality=RAW", {"arw"}},
                                           GPhoto2RawCase{"sony", "imagequality=RAW+JPEG (Fine)", {"arw", "jpg"}}),
                         [](const ::testing::TestParamInfo<GPhoto2RawCase>& info) {
                             return std::string(info.param.make) + std::to_string(info.index);
                         });
