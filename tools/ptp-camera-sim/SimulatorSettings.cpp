/*
 * Turns the simulator's command line into a SimulatorSettings, builds the camera body those
 * settings describe, and words a log line for a transaction. Parsing and the usage text declare
 * their options through one helper, so the help lists what the parser accepts. Parsing touches no
 * camera: it gives back either complete settings or an error text for the user. Building a body
 * from the settings then replaces the card it came with, and also sets the picture size in
 * ObjectContent, which is not tied to one camera.
 */
#include "tools/ptp-camera-sim/SimulatorSettings.h"

#include "tools/ptp-camera-sim/ObjectContent.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <QCommandLineParser>

namespace KivoCameraSim {

namespace {
// Pads to at least `digits` and never cuts: hex(0x1F, 4) gives 0x001F. The prefix is added after
// toUpper, so its x stays small.
QString hex(quint32 value, int digits) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// The defaults quoted in these help texts are plain words. The values used come from the member
// initialisers of SimulatorSettings, and the "body" sizes from bodyPictureSize, so a change there
// must be repeated here.
const QCommandLineOption makeOption(QStringList{QStringLiteral("make")},
                                    QStringLiteral("Body to simulate (default canon)."), QStringLiteral("make"));
const QCommandLineOption addressOption(QStringList{QStringLiteral("address")},
                                       QStringLiteral("Loopback address to listen on (default 127.0.0.1)."),
                                       QStringLiteral("address"));
const QCommandLineOption portOption(QStringList{QStringLiteral("port")},
                                    QStringLiteral("TCP port (default 15740; 0 picks a free one)."), QStringLiteral("port"));
const QCommandLineOption objectsOption(QStringList{QStringLiteral("objects")},
                                       QStringLiteral("Shots on the card (default 3)."), QStringLiteral("count"));
const QCommandLineOption jpegOption(QStringList{QStringLiteral("jpeg-size")},
                                    QStringLiteral("Bytes of each JPEG (default 2M; suffixes k, M, G, Ki, Mi, Gi)."), QStringLiteral("size"));
const QCommandLineOption rawOption(QStringList{QStringLiteral("raw-size")},
                                   QStringLiteral("Bytes of a RAW file beside each JPEG (default 0: none)."),
                                   QStringLiteral("size"));
const QCommandLineOption pictureOption(QStringList{QStringLiteral("picture-size")},
                                       QStringLiteral("Pixels of each JPEG, WIDTHxHEIGHT, or \"body\" for the make's own "
                                                      "(canon 6000x4000, nikon 8256x5504, sony 7008x4672); its bytes are then "
                                                      "all image data and --jpeg-size is not used (default: a small picture "
                                                      "padded to --jpeg-size)."),
                                       QStringLiteral("size"));
// Without a value name this is a plain switch, read with isSet alone. Its sense is turned round
// when it is stored in logTransactions.
const QCommandLineOption quietOption(QStringList{QStringLiteral("quiet")},
                                     QStringLiteral("Do not log each transaction."));

// Faulty bodies, to see what a host makes of them.
const QCommandLineOption withholdOption(QStringList{QStringLiteral("withhold-bytes")},
                                        QStringLiteral("Send each object this many bytes shorter than its announced size "
                                                       "(the transfer still completes)."),
                                        QStringLiteral("size"));
const QCommandLineOption failTransfersOption(QStringList{QStringLiteral("fail-transfers")},
                                             QStringLiteral("Answer every object transfer with Incomplete Transfer."));

void addOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Serves one simulated camera over PTP/IP on a loopback address until it is stopped."));
    parser.addHelpOption();
    parser.addOptions({makeOption, addressOption, portOption, objectsOption, jpegOption, rawOption, pictureOption, quietOption});
    parser.addOptions({withholdOption, failTransfersOption});
}
} // namespace

// Suffixes are case-sensitive: "2M" gives 2000000 and "2Mi" gives 2097152, while "2m" is refused
// because the letter stays in the digits. Zero is a valid result; callers that can't use it must
// check.
std::optional<quint64> parseByteCount(const QString& text) {
    static const std::pair<const char*, quint64> suffixes[] = {
        {"Ki", 1ull << 10}, {"Mi", 1ull << 20}, {"Gi", 1ull << 30}, {"k", 1000ull}, {"M", 1000ull * 1000}, {"G", 1000ull * 1000 * 1000},
    };
    QString digits = text.trimmed();
    quint64 unit = 1;
    for (const auto& [suffix, factor] : suffixes) {
        if (digits.endsWith(QLatin1String(suffix))) {
            digits.chop(qsizetype(qstrlen(suffix)));
            unit = factor;
            break;
        }
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok);
    // toULongLong would accept a leading plus sign, so the first character must be a digit. The
    // empty test comes first because "M" alone leaves nothing to index.
    if (!ok || digits.isEmpty() || !digits.at(0).isDigit()) return std::nullopt;
    // Dividing the limit of 2^40 bytes by the unit, instead of multiplying the value, keeps the
    // test from overflowing. With Gi the quotient is 1024, so "1024Gi" passes and "1025Gi" is
    // refused.
    if (value > (1ull << 40) / unit) return std::nullopt;   // more than a card would hold
    return value * unit;
}

// Checks run in the order written here, not in command-line order, and the first failure is the
// one reported.
std::variant<SimulatorSettings, QString> parseSimulatorArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    addOptions(parser);
    // parse() takes the first entry for the program's name and skips it, hence the one put in
    // front. Unlike process(), it reports an error without ending the program.
    if (!parser.parse(QStringList{QStringLiteral("kivo-camera-sim")} + arguments)) return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());

    SimulatorSettings settings;
    // knownMakes() lists lower-case names and contains() compares exactly, so "Canon" is lowered
    // first.
    if (parser.isSet(makeOption)) settings.make = parser.value(makeOption).toLower();
    if (!knownMakes().contains(settings.make))
        return QStringLiteral("Unknown make \"%1\" (known: %2)").arg(settings.make, knownMakes().join(QStringLiteral(", ")));
    if (parser.isSet(addressOption)) {
        // Text that is no IP address, a host name included, gives a null address, which the
        // loopback test refuses too.
        settings.address = QHostAddress(parser.value(addressOption));
        // A test instrument: it never answers anything but this computer.
        if (!settings.address.isLoopback())
            return QStringLiteral("Not a loopback address: %1").arg(parser.value(addressOption));
    }
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        // The range is tested before narrowing: 65536 cut to 16 bits would become 0, which means
        // any free port.
        if (!ok || port > 0xFFFF) return QStringLiteral("Not a port: %1").arg(parser.value(portOption));
        settings.port = quint16(port);
    }
    if (parser.isSet(objectsOption)) {
        bool ok = false;
        const int count = parser.value(objectsOption).toInt(&ok);
        if (!ok || count < 0 || count > 9999) return QStringLiteral("Not a number of shots (0 to 9999): %1").arg(parser.value(objectsOption));
        settings.objects = count;
    }
    for (const auto& [option, target] : {std::pair{&jpegOption, &settings.jpegSize}, std::pair{&rawOption, &settings.rawSize}}) {
        if (!parser.isSet(*option)) continue;
        const auto size = parseByteCount(parser.value(*option));
        if (!size) return QStringLiteral("Not a size: %1").arg(parser.value(*option));
        *target = *size;
    }
    // Only the JPEG size is barred from being zero; a RAW size of zero means no RAW file. This
    // holds even when a picture size is given.
    if (settings.jpegSize == 0) return QStringLiteral("A JPEG needs at least one byte");
    if (parser.isSet(pictureOption)) {
        // "body" is resolved from settings.make, so the make must be settled by now: for nikon it
        // gives 8256 x 5504.
        const auto size = parsePictureSize(parser.value(pictureOption), settings.make);
        if (!size) return QStringLiteral("Not a picture size (WIDTHxHEIGHT or body): %1").arg(parser.value(pictureOption));
        settings.pictureSize = *size;
    }
    if (parser.isSet(withholdOption)) {
        const auto size = parseByteCount(parser.value(withholdOption));
        if (!size) return QStringLiteral("Not a size: %1").arg(parser.value(withholdOption));
        settings.withheldBytes = *size;
    }
    settings.failTransfers = parser.isSet(failTransfersOption);
    settings.logTransactions = !parser.isSet(quietOption);
    return settings;
}

QString simulatorUsage() {
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText();
}

std::shared_ptr<VirtualCamera> makeSimulatedBody(const SimulatorSettings& settings) {
    auto camera = makeBody(settings.make);
    if (!camera) return nullptr;
    // Passed on even when invalid, the default, so that a size set for an earlier body is not
    // simply left in place.
    ObjectContent::setPictureSize(settings.pictureSize);
    // A new body may come with shots of its own, as the generic one does with three. They are
    // removed and the numbering restarted before the card is filled, so tests can predict its
    // contents.
    for (quint32 handle : camera->objectHandles()) camera->removeObject(handle);
    camera->setNextImageNumber(1);
    camera->fillCard(settings.objects, settings.jpegSize, settings.rawSize);
    camera->setShotSizes(settings.jpegSize, settings.rawSize);
    camera->setObjectBytesWithheld(settings.withheldBytes);
    camera->setObjectTransfersFail(settings.failTransfers);
    return camera;
}

// A request 5 for 0x1009 with parameter 1, answered by 0x2001 with 2000000 bytes, reads "tid 5 op
// 0x1009 [0x00000001] -> 0x2001 in 2000000 B". "out" is data from the host, "in" data to it; only
// lengths are logged.
QString describeTransaction(const OperationRequest& request, const std::optional<OperationReply>& reply) {
    QStringList parameters;
    for (quint32 p : request.parameters) parameters.append(hex(p, 8));
    QString line = QStringLiteral("tid %1 op %2 [%3]").arg(request.transactionID).arg(hex(request.opcode, 4), parameters.join(QLatin1Char(',')));
    if (request.data) line += QStringLiteral(" out %1 B").arg(request.data->size());
    if (!reply) return line + QStringLiteral(" -> no answer");
    line += QStringLiteral(" -> %1").arg(hex(reply->code, 4));
    if (!reply->parameters.empty()) {
        QStringList answered;
        for (quint32 p : reply->parameters) answered.append(hex(p, 8));
        line += QStringLiteral(" [%1]").arg(answered.join(QLatin1Char(',')));
    }
    if (reply->hasData()) line += QStringLiteral(" in %1 B").arg(reply->dataLength());
    return line;
}

} // namespace KivoCameraSim
