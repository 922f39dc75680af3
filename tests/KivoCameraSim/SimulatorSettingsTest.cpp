// The command line of kivo-camera-sim.

#include "SimulatedHost.h"

#include "tools/ptp-camera-sim/ObjectContent.h"
#include "tools/ptp-camera-sim/SimulatorSettings.h"

#include <QImage>

#include <gtest/gtest.h>

using KivoCameraSim::SimulatorSettings;

// A bare suffix letter multiplies by powers of 1000 and one with an i by powers of 1024, so 512k
// is 512,000 while 2Mi is 2,097,152. Zero is a valid count here; it is the argument parser that
// refuses it for a JPEG.
TEST(SimulatorSettings, ByteCountsTakeDecimalAndBinarySuffixes) {
    // 2000G would be 2,000,000,000,000, which a quint64 holds easily, so its refusal shows an
    // upper limit of the parser and not an overflow.
    const std::pair<const char*, std::optional<quint64>> cases[] = {
        {"6000000", 6'000'000}, {"100M", 100'000'000}, {"2Mi", 2u << 20}, {"512k", 512'000},
        {"1Gi", 1ull << 30},    {"0", 0},              {"", std::nullopt}, {"M", std::nullopt},
        {"-5", std::nullopt},   {"12X", std::nullopt},  {"2000G", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KivoCameraSim::parseByteCount(QString::fromLatin1(text)), expected) << text;
}

TEST(SimulatorSettings, CommandLineGivesTheBodyTheAddressAndTheCard) {
    // The make is given in mixed case and expected back in lower case, the form the other tests
    // put in the settings directly. Port 0 is accepted because it asks the system for a free port,
    // as SimulatorProcess does.
    const auto parsed = KivoCameraSim::parseSimulatorArguments(
        {QStringLiteral("--make"), QStringLiteral("Canon"), QStringLiteral("--address"), QStringLiteral("::1"),
         QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--objects"), QStringLiteral("7"),
         QStringLiteral("--jpeg-size"), QStringLiteral("3M"), QStringLiteral("--raw-size"), QStringLiteral("25Mi"),
         QStringLiteral("--quiet")});
    // The parser returns either settings or an error text. The std::get in the failure message
    // runs only when the assertion fails, which matters because it would throw if the variant held
    // settings.
    const auto* settings = std::get_if<SimulatorSettings>(&parsed);
    ASSERT_TRUE(settings) << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(settings->make, QStringLiteral("canon"));
    EXPECT_EQ(settings->address, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_EQ(settings->port, 0);
    EXPECT_EQ(settings->objects, 7);
    EXPECT_EQ(settings->jpegSize, 3'000'000u);
    EXPECT_EQ(settings->rawSize, 25u << 20);
    EXPECT_FALSE(settings->logTransactions);

    const auto defaults = std::get<SimulatorSettings>(KivoCameraSim::parseSimulatorArguments({}));
    EXPECT_EQ(defaults.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(defaults.port, 15740);
    EXPECT_TRUE(defaults.logTransactions);
}

TEST(SimulatorSettings, RefusesWhatItCannotServe) {
    const std::pair<QStringList, const char*> cases[] = {
        {{QStringLiteral("--address"), QStringLiteral("192.168.1.10")}, "Not a loopback address: 192.168.1.10"},
        {{QStringLiteral("--address"), QStringLiteral("0.0.0.0")}, "Not a loopback address: 0.0.0.0"},
        {{QStringLiteral("--make"), QStringLiteral("kodak")}, "Unknown make \"kodak\""},
        {{QStringLiteral("--port"), QStringLiteral("70000")}, "Not a port: 70000"},
        {{QStringLiteral("--objects"), QStringLiteral("-1")}, "Not a number of shots"},
        {{QStringLiteral("--jpeg-size"), QStringLiteral("0")}, "A JPEG needs at least one byte"},
        {{QStringLiteral("--raw-size"), QStringLiteral("big")}, "Not a size: big"},
        {{QStringLiteral("--colour")}, "Unknown option 'colour'."},
        {{QStringLiteral("extra")}, "Unexpected argument: extra"},
        {{QStringLiteral("--picture-size"), QStringLiteral("6000")}, "Not a picture size (WIDTHxHEIGHT or body): 6000"},
        {{QStringLiteral("--picture-size"), QStringLiteral("8x8")}, "Not a picture size"},
        {{QStringLiteral("--picture-size"), QStringLiteral("70000x4000")}, "Not a picture size"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto parsed = KivoCameraSim::parseSimulatorArguments(arguments);
        const auto* error = std::get_if<QString>(&parsed);
        ASSERT_TRUE(error) << arguments.join(QLatin1Char(' ')).toStdString();
        // Only the beginning is compared, so a row may give a short form: "Not a picture size"
        // also matches the longer message that goes on to name the accepted forms and the rejected
        // text.
        EXPECT_TRUE(error->startsWith(QLatin1String(message))) << error->toStdString();
    }
}

TEST(SimulatorSettings, BodyCarriesExactlyTheCardAsked) {
    SimulatorSettings settings;
    settings.objects = 2;
    settings.jpegSize = 300'000;
    settings.rawSize = 700'000;
    const auto camera = KivoCameraSim::makeSimulatedBody(settings);
    ASSERT_TRUE(camera);
    // Keyed by file name, so two files sharing a name would collapse into one entry and fail the
    // count of four: two shots, each a JPEG and a RAW file.
    QMap<QString, quint64> files;
    for (quint32 handle : camera->objectHandles())
        if (const auto o = camera->object(handle); o && !o->isFolder()) files.insert(o->filename, o->size());
    ASSERT_EQ(files.size(), 4);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(it.value(), it.key().endsWith(QLatin1String(".JPG")) ? 300'000u : 700'000u) << it.key().toStdString();
    // Settings filled in by hand bypass the argument parser, so the factory has to refuse an
    // unknown make itself, with a null result.
    settings.make = QStringLiteral("kodak");
    EXPECT_FALSE(KivoCameraSim::makeSimulatedBody(settings));
}

// A real body's picture size, asked for by its pixels or by the make: every JPEG on the card is
// then a picture of that size, all image data, as a camera's JPEG of that size.
TEST(SimulatorSettings, PictureSizeMakesEveryJpegABodySizePicture) {
    // The word body is accepted in either case and resolves through the make; without a make it
    // gives 6000x4000. With no option the size stays an invalid QSize, which stands for the
    // default small pictures.
    const std::pair<QStringList, QSize> cases[] = {
        {{QStringLiteral("--picture-size"), QStringLiteral("640x480")}, {640, 480}},
        {{QStringLiteral("--make"), QStringLiteral("nikon"), QStringLiteral("--picture-size"), QStringLiteral("body")}, {8256, 5504}},
        {{QStringLiteral("--make"), QStringLiteral("sony"), QStringLiteral("--picture-size"), QStringLiteral("Body")}, {7008, 4672}},
        {{QStringLiteral("--picture-size"), QStringLiteral("body")}, {6000, 4000}},
        {{}, QSize()},
    };
    for (const auto& [arguments, size] : cases) {
        const auto parsed = KivoCameraSim::parseSimulatorArguments(arguments);
        const auto* settings = std::get_if<SimulatorSettings>(&parsed);
        ASSERT_TRUE(settings) << std::get<QString>(parsed).toStdString();
        EXPECT_EQ(settings->pictureSize, size) << arguments.join(QLatin1Char(' ')).toStdString();
    }

    SimulatorSettings settings;
    settings.objects = 2;
    settings.pictureSize = QSize(640, 480);
    const auto camera = KivoCameraSim::makeSimulatedBody(settings);
    // Building the body changes a picture size shared by all ObjectContent, so it is put back at
    // once, before an assertion can leave the test early. The checks below rely on content already
    // made keeping its 640x480.
    KivoCameraSim::ObjectContent::setPictureSize({});
    ASSERT_TRUE(camera);
    int jpegs = 0;
    for (quint32 handle : camera->objectHandles()) {
        const auto o = camera->object(handle);
        // The RAW size is left at its default, which puts no RAW file on the card, so every file
        // that gets past this line counts as a JPEG and two shots give two.
        if (!o || o->isFolder() || !o->content) continue;
        ++jpegs;
        const QByteArray bytes = o->content->readAll();
        EXPECT_EQ(QImage::fromData(bytes).size(), QSize(640, 480)) << o->filename.toStdString();
        // FF FE marks a comment segment. In a JPEG's scan data an FF byte is followed by a stuffed
        // zero or a restart marker, so compressed picture data cannot produce this pair by chance.
        EXPECT_FALSE(bytes.contains(QByteArray("\xFF\xFE", 2))) << "no comment padding";
        // The bound is 76,800 bytes, or two bits per pixel.
        EXPECT_GT(bytes.size(), 640 * 480 / 4) << "about as many bytes as a camera spends on the picture";
    }
    EXPECT_EQ(jpegs, 2);
}

// The faulty-body switches: objects sent shorter than announced (the transfer still completes),
// or every object transfer refused; the body counts the object transfers asked of it.
TEST(SimulatorSettings, FaultyBodySwitchesShortenOrFailEveryObjectTransfer) {
    const auto parsed = KivoCameraSim::parseSimulatorArguments(
        {QStringLiteral("--withhold-bytes"), QStringLiteral("1k"), QStringLiteral("--fail-transfers")});
    const auto* settings = std::get_if<SimulatorSettings>(&parsed);
    ASSERT_TRUE(settings) << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(settings->withheldBytes, 1000u);
    EXPECT_TRUE(settings->failTransfers);
    const auto bad = KivoCameraSim::parseSimulatorArguments({QStringLiteral("--withhold-bytes"), QStringLiteral("lots")});
    ASSERT_TRUE(std::get_if<QString>(&bad));

    // The faults are tried one at a time: the refusing body withholds nothing, and the shortening
    // body answers every transfer.
    for (const bool fail : {false, true}) {
        SimulatorSettings body;
        body.objects = 1;
        body.jpegSize = 300'000;
        body.withheldBytes = fail ? 0 : 1000;
        body.failTransfers = fail;
        const auto camera = KivoCameraSim::makeSimulatedBody(body);
        ASSERT_TRUE(camera);
        KivoTest::SimulatedHost host(*camera);
        auto run = [&](quint16 opcode, std::vector<quint32> parameters) { return host.run(opcode, std::move(parameters)); };
        ASSERT_TRUE(run(0x1002, {1})); // OpenSession
        quint32 file = 0;
        // One shot without a RAW file leaves a single file to find; 0 means that none was found.
        for (quint32 handle : camera->objectHandles())
            if (const auto o = camera->object(handle); o && !o->isFolder()) file = handle;
        ASSERT_NE(file, 0u);
        const auto reply = run(0x1009, {file});
        ASSERT_TRUE(reply);
        // The request counts in both rounds of the loop, so a refused transfer is counted like a
        // completed one.
        EXPECT_EQ(camera->objectTransferRequests(), 1);
        // The block reads a host falls back to see the same body: the first block begins a
        // new download, a later one does not.
        const auto first = run(0x101B, {file, 0, 200'000});
        const auto last = run(0x101B, {file, 200'000, 200'000});
        ASSERT_TRUE(first && last);
        EXPECT_EQ(camera->objectTransferRequests(), 2);
        if (fail) {
            for (const auto& r : {reply, first, last}) {
                // A refusal carries the response code alone, without a data phase, for the whole
                // object and for both blocks.
                EXPECT_EQ(r->code, 0x2007);
                EXPECT_FALSE(r->hasData());
            }
        } else {
            EXPECT_EQ(reply->code, 0x2001);
            EXPECT_EQ(reply->dataLength(), 300'000u - 1000u);
            // The object keeps its full size although only 299,000 bytes are sent, so a host can
            // notice the loss only by comparing the two.
            EXPECT_EQ(camera->object(file)->size(), 300'000u) << "the announced size stays";
            EXPECT_EQ(first->dataLength(), 200'000u);
            // The withheld bytes come off the object's end. The first block is therefore whole,
            // while the second asks for 200,000, has 100,000 left before the end and gets 99,000.
            EXPECT_EQ(last->dataLength(), 100'000u - 1000u);
            ASSERT_FALSE(last->parameters.empty());
            EXPECT_EQ(last->parameters[0], 100'000u - 1000u) << "the block's length as sent";
        }
    }
}
