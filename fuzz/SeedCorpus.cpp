// Writes the seed corpora of the fuzz harnesses into <folder>/<target>/: the captured camera
// bytes of tests/realdata and valid inputs made with the project's own encoders (a PTP/IP
// session, a preset bundle, property descriptions, images). Deterministic: the committed
// corpora are its output. Usage: fuzz_seeds <folder>

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Camera/CanonImageQuality.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPRealData.h"
#include "ReaderSeeds.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <cstdio>

using namespace KivoPTPKit;
using KivoTest::RealData::dataset;
namespace ReaderSeeds = KivoTest::ReaderSeeds;
namespace IP = KivoPTPKit::PTPIPPacket;

namespace {

// Set once by main before the first seed is made; put() builds its paths on it.
QString root;
// Counts the writes made by put(), so a name written twice in one run would count twice.
int written = 0;

// Creates the target's folder when needed and replaces a file of the same name, so a second run
// gives the same files. Seeds that are no longer produced stay on disk. A failure ends the process
// with 1, without going on to the remaining seeds.
void put(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString dir = root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    ++written;
}

// The names are file stems: ".hex" is added to find the capture and left out of the seed's name.
// An empty result counts as missing data and ends the run, so even the captures with "empty" in
// their names must hold some bytes.
void putRealData(const char* target, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString file = QString::fromLatin1(name);
        const QByteArray bytes = dataset(file + QStringLiteral(".hex"));
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "fuzz_seeds: no data in %s\n", name);
            std::exit(1);
        }
        put(target, file, bytes);
    }
}

// Little-endian on any host, as PTP has it on the wire: 0x2001 becomes 01 20.
QByteArray u16(quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    return QByteArray(b, 2);
}

// The same for four bytes: 0x00010001 becomes 01 00 01 00.
QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// The harnesses' piece format: a u16 length before every piece but the last.
QByteArray pieces(const QList<QByteArray>& parts)
{
    QByteArray out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The length is cut to 16 bits, so a part before the last must stay within 65535 bytes.
        // The parts "AB" and "C" give 02 00 41 42 43.
        if (i + 1 < parts.size()) out += u16(quint16(parts.at(i).size()));
        out += parts.at(i);
    }
    return out;
}

// The length field counts the 12 header bytes (4 + 2 + 2 + 4) as well as the payload, so two u32
// parameters make a length of 20. The types used here are 2 for data, 3 for a response and 4 for
// an event.
QByteArray usbContainer(quint16 type, quint16 code, quint32 tid, const QByteArray& payload)
{
    return u32(quint32(12 + payload.size())) + u16(type) + u16(code) + u32(tid) + payload;
}

// Fixed bytes that begin 07 8A 0D. Since 131 is odd, the sequence runs through all 256 byte values
// before it repeats, so neighbouring stretches differ and a lost or shifted chunk shows.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((i * 131 + 7) & 0xFF);
    return b;
}

// The shared seeds under file names of their own.
void putAll(const char* target, const char* stem, const QList<QByteArray>& seeds)
{
    // Numbering starts at 1 and follows the list order, as in propdesc-1. A seed inserted in the
    // middle of a list therefore renames those after it.
    for (qsizetype i = 0; i < seeds.size(); ++i) put(target, QStringLiteral("%1-%2").arg(QLatin1String(stem)).arg(i + 1), seeds.at(i));
}

void datasets()
{
    putRealData("ptp_datasets", {"canon-eos-60d-deviceinfo", "canon-eos-r-ptpip-deviceinfo", "canon-powershot-g5x-deviceinfo",
                                 "nikon-d3x-deviceinfo", "sony-dsc-rx100m7-ptpip-deviceinfo", "samsung-nx1-deviceinfo",
                                 "samsung-nx1-storageinfo", "canon-powershot-a2200-storageinfo",
                                 "canon-eos-60d-eos-getstorageinfo-9102"});
    putAll("ptp_datasets", "propdesc", ReaderSeeds::propertyDescriptions());
    put("ptp_datasets", QStringLiteral("objectinfo"), ReaderSeeds::objectInfo());
    // A count of 2, then the two ids: 12 bytes in all.
    put("ptp_datasets", QStringLiteral("storage-ids"), u32(2) + u32(0x00010001) + u32(0x00020001));
    put("ptp_datasets", QStringLiteral("response"), usbContainer(3, 0x2001, 5, u32(7) + u32(8)));
}

void canon()
{
    putRealData("canon_events", {"canon-eos-60d-getevent-initial", "canon-eos-60d-getevent-propchange",
                                 "canon-eos-60d-getevent-empty", "canon-eos-5dmark3-getevent-initial",
                                 "canon-eos-m50-getevent-initial", "canon-eos-r-ptpip-getevent-isochange"});
    // Transfer requests, a card object and the release state, then the terminator.
    QByteArray records;
    // The length covers the record's own 8-byte header: the four-word payload below gives 24, the
    // five-word one 28. Records are appended in call order, so the terminator has to be the last
    // call.
    const auto record = [&](quint32 code, const QByteArray& payload) { records += u32(quint32(8 + payload.size())) + u32(code) + payload; };
    record(0xC186, u32(0x100) + u32(0x3801) + u32(0) + u32(1234));
    record(0xC1A7, u32(0x200) + u32(0xB108) + u32(0) + u32(5000) + u32(0));
    record(0xC189, u32(0xD1B7) + u32(0));
    // The 2 is the number of values that follow it; change both together.
    record(0xC18A, u32(0xD103) + u32(3) + u32(2) + u32(0x48) + u32(0x50));
    // No payload leaves just the header: length 8 and code 0.
    record(0, {});
    put("canon_events", QStringLiteral("transfer-requests"), records);

    // This count must match the number of entries the loop appends.
    QByteArray listing = u32(2);
    for (auto [handle, format, name] : {std::tuple{0x9000u, quint16(0x3001), "DCIM"}, {0x9001u, quint16(0x3801), "IMG_0001.JPG"}}) {
        // The fixed part comes to 32 bytes: 4 + 4 + 2 + 6 + 1 + 3 + 4 + 8. A changed padding run
        // would move the size and the name away from their places.
        QByteArray entry = u32(handle) + u32(0x00010001) + u16(format) + QByteArray(6, '\0') + QByteArray(1, '\x20') +
                           QByteArray(3, '\0') + u32(4'000'000) + QByteArray(8, '\0');
        QByteArray nameBytes(name);
        // Names fill a field of 16 bytes: "DCIM" gets 12 zeros after it, "IMG_0001.JPG" gets 4. A
        // name longer than 16 would be cut.
        nameBytes.resize(16, '\0');
        entry += nameBytes + u32(0);
        // The entry's length includes its own word: 32 + 16 + 4 bytes, plus 4, is 56. With the
        // leading count the two entries make a listing of 116 bytes.
        listing += u32(quint32(4 + entry.size())) + entry;
    }
    put("canon_folder_listing", QStringLiteral("two-entries"), listing);
    put("canon_folder_listing", QStringLiteral("handles"), u32(3) + u32(0x9001) + u32(0x9002) + u32(0x9003));

    const CanonImageQuality raw{{{6, 0, 4}}};
    const CanonImageQuality rawAndJpeg{{{6, 0, 4}, {1, 0, 3}}};
    const CanonImageQuality jpeg{{{1, 1, 2}}};
    put("canon_image_quality", QStringLiteral("raw"), raw.encode());
    put("canon_image_quality", QStringLiteral("raw-and-jpeg"), rawAndJpeg.encode());
    // The qualities follow the count with no length between them. The one with two datasets stands
    // in the middle, so a reader that assumes a fixed size per quality misreads the third.
    put("canon_image_quality", QStringLiteral("available-list"), u32(3) + raw.encode() + rawAndJpeg.encode() + jpeg.encode());
}

void nikon()
{
    putRealData("nikon_events", {"nikon-d3x-getevent-90c7-empty", "nikon-d5600-checkevent-90c7-empty"});
    putAll("nikon_events", "reply", ReaderSeeds::nikonEventReplies());
    // The same descriptions also go to ptp_datasets, so the standard reader and the lenient Nikon
    // one start from equal seeds.
    putAll("nikon_prop_desc", "propdesc", ReaderSeeds::propertyDescriptions());
}

void sony()
{
    putRealData("sony_props", {"sony-ilce-7sm3-9209", "sony-ilce-6000-9209", "sony-dsc-rx100m7-ptpip-9209"});
    putRealData("sony_ext_device_info", {"sony-ilce-7sm3-9202", "sony-ilce-5100-9202", "sony-dsc-rx100m7-ptpip-9202"});
    // The explicit 18 takes in the literal's closing zero after its 17 characters. The offset is
    // added without one, so the last byte, 1, follows it directly.
    put("sony_ext_device_info", QStringLiteral("clock-fixed"),
        QByteArray::fromHex("0100ffff") + QByteArray("20250314T153000.0", 18) + QByteArray("+09:00") + '\1');
    // The counterpart of the fixed-width seed above: here the clock and the offset go through the
    // encoder's own string form.
    PTPEncoder strings;
    strings.writeUInt32(3);
    strings.writeString(QStringLiteral("20250314T153000.0+0100"));
    strings.writeString(QStringLiteral("+01:00"));
    strings.writeUInt8(0);
    put("sony_ext_device_info", QStringLiteral("clock-strings"), strings.data());
}

void ssdp()
{
    // The shared headers stop before the blank line, so each reply can add its ST and USN lines
    // and then close the header block itself.
    const QByteArray head = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://192.0.2.7:49152/desc.xml\r\n"
                            "SERVER: Camera OS/1.0 UPnP/1.0 Canon Device Discovery/1.0\r\n";
    const QByteArray service = "urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1";
    put("ssdp_replies", QStringLiteral("reply-root"),
        head + "ST: upnp:rootdevice\r\nUSN: uuid:00000000-0000-0000-0001-60128B7C8A3B::upnp:rootdevice\r\n\r\n");
    put("ssdp_replies", QStringLiteral("reply-service"),
        head + "ST: " + service + "\r\nUSN: uuid:00000000-0000-0000-0001-60128B7C8A3B::" + service + "\r\n\r\n");
    put("ssdp_replies", QStringLiteral("description"),
        "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><friendlyName>EOS R</friendlyName>"
        "<manufacturer>Canon</manufacturer><modelName>Canon Camera</modelName>"
        "<modelDescription>Canon Digital Camera</modelDescription></device></root>\n");
}

void ptpip()
{
    // Packet bodies of the real EOS R, without their 8-byte headers.
    int n = 0;
    // The number runs on across the captures, so adding or moving one renames the seeds after it.
    // Packets under 8 bytes are skipped and use no number; one of exactly 8 bytes gives an empty
    // body.
    for (const char* name : {"canon-eos-r-ptpip-initcommandack", "canon-eos-r-ptpip-initfail", "canon-eos-r-ptpip-initeventack",
                             "canon-eos-r-ptpip-initcommandrequest-host", "canon-eos-r-ptpip-deviceinfo",
                             "canon-eos-r-ptpip-getevent-isochange"})
        for (const QByteArray& packet : KivoTest::RealData::packets(QString::fromLatin1(name) + QStringLiteral(".hex")))
            if (packet.size() >= 8) put("ptpip_packets", QStringLiteral("eos-r-%1").arg(++n), packet.mid(8));
    // These are bodies without a frame, because the packet harness hands its whole input to the
    // readers as a body.
    put("ptpip_packets", QStringLiteral("cmd-response"), IP::cmdResponseBody(0x2001, 3, {1, 2}));
    put("ptpip_packets", QStringLiteral("event"), IP::eventBody(0x4002, 0, {0x9001}));
    put("ptpip_packets", QStringLiteral("start-data"), IP::startDataBody(2, 1'000'000));
    put("ptpip_packets", QStringLiteral("cmd-request"), IP::cmdRequestBody(IP::dataPhaseOut, 0x9110, 3, {1}));

    // A whole session as the camera sends it: the handshake, DeviceInfo (transaction 1), an
    // object (2), the answer to an out-data phase (3); on the event channel an event.
    const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // datasets() has read this capture earlier in the run and would have ended the process had it
    // been empty, so main must keep that order.
    const QByteArray deviceInfo = dataset(QStringLiteral("canon-eos-60d-deviceinfo.hex"));
    const QByteArray object = pattern(300);
    // The transaction ids follow the order of the transport harness's requests: DeviceInfo, object
    // download, then the out-data phase. Adding a request there shifts the ids needed here.
    QByteArray command = IP::frame(IP::initCommandAck, IP::initCommandAckBody(1, guid, QStringLiteral("EOS R")));
    command += IP::frame(IP::startData, IP::startDataBody(1, quint64(deviceInfo.size())));
    command += IP::frame(IP::endData, IP::dataBody(1, deviceInfo));
    command += IP::frame(IP::cmdResponse, IP::cmdResponseBody(0x2001, 1, {}));
    command += IP::frame(IP::startData, IP::startDataBody(2, quint64(object.size())));
    // The object's 300 bytes are split in two, 100 in a data packet and 200 in the end packet, so
    // the host has to join them. DeviceInfo above travels in an end packet alone.
    command += IP::frame(IP::data, IP::dataBody(2, object.left(100)));
    command += IP::frame(IP::endData, IP::dataBody(2, object.mid(100)));
    command += IP::frame(IP::cmdResponse, IP::cmdResponseBody(0x2001, 2, {}));
    // The third transaction has no data packets from this side, as there the host is the one
    // sending data.
    command += IP::frame(IP::cmdResponse, IP::cmdResponseBody(0x2001, 3, {}));
    const QByteArray events = IP::frame(IP::initEventAck, {}) + IP::frame(IP::event, IP::eventBody(0xC186, 0, {0x9001}));
    // The order matters: the harness answers the first connection with the first piece and the
    // second connection with the second.
    put("ptpip_transport", QStringLiteral("session"), pieces({command, events}));
    // The second piece is empty, and the harness's peer closes a connection with an empty script
    // as soon as bytes arrive on it.
    put("ptpip_transport", QStringLiteral("pairing-refused"),
        pieces({KivoTest::RealData::bytes(QStringLiteral("canon-eos-r-ptpip-initfail.hex")), {}}));
    put("ptpip_transport", QStringLiteral("real-handshake"),
        pieces({KivoTest::RealData::bytes(QStringLiteral("canon-eos-r-ptpip-initcommandack.hex")),
                KivoTest::RealData::bytes(QStringLiteral("canon-eos-r-ptpip-initeventack.hex"))}));
}

void usb()
{
    // The interrupt endpoint's event, then the device's bulk-in transfers for transaction 1.
    const QByteArray event = usbContainer(4, 0x4002, 0, u32(0x9001));
    put("usb_link", QStringLiteral("object"), pieces({event, usbContainer(2, 0x1009, 1, pattern(300)), usbContainer(3, 0x2001, 1, {})}));
    // Overwrites the length field with FF FF FF FF while the container still holds 112 bytes, so
    // the length cannot be taken from the header. Four bytes replace four, and the other fields
    // keep their places.
    QByteArray unknownLength = usbContainer(2, 0x1009, 1, pattern(100));
    unknownLength.replace(0, 4, QByteArray(4, '\xFF'));
    put("usb_link", QStringLiteral("unknown-length"), pieces({{}, unknownLength, usbContainer(3, 0x2001, 1, {})}));
    // The first two data containers share type and code; the transaction id, 7 against 1, is what
    // tells the old one apart. Their texts differ, so old bytes taken for the answer can be
    // recognised.
    put("usb_link", QStringLiteral("stale-phase-first"),
        pieces({{}, usbContainer(2, 0x1009, 7, QByteArray("OLD-PHOTO-BYTES")), usbContainer(2, 0x1009, 1, QByteArray("NEW")),
                usbContainer(3, 0x2001, 1, {})}));
    // The bytes are 00 00 for an empty first piece, FF FF where a length would stand, then the
    // 16-byte response container with no length before it.
    put("usb_link", QStringLiteral("stall-then-answer"), pieces({{}, {}}).left(2) + u16(0xFFFF) +
                                                             pieces({usbContainer(3, 0x2001, 1, u32(5))}));
}

void presets()
{
    // The application's own files, and the bundles that must be refused (a version of 1e19).
    putAll("presets", "file", ReaderSeeds::presetFiles());
}

void templates()
{
    // The folder is fixed when the tool is built: the macro must be a string literal, as it is
    // joined to "/editor/" by the compiler.
    const QString data = QStringLiteral(KIVO_TEMPLATE_DATA_DIR "/editor/");
    for (const char* name : {"base.xml", "stamp-tab.xml", "font-sizes.xml", "empty-layout.xml"}) {
        QFile file(data + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", name);
            std::exit(1);
        }
        put("templates", QLatin1String(name), file.readAll());
    }
    // Has no XML declaration, which is allowed only at the start of a document, so the same text
    // can stand alone and be nested in the package below.
    const QByteArray canvas =
        "<data name=\"S\"><output name=\"O\" url=\"u\"><template id=\"t\"><filepath>a</filepath></template>"
        "<destination type=\"printer\"><queue>q</queue><copies>+3</copies><x>y</x></destination>"
        "<whattoprint>w</whattoprint><photoEffect>p</photoEffect><n><m>v</m></n></output></data>";
    put("templates", QStringLiteral("canvas.xml"), canvas);
    put("templates", QStringLiteral("package.xml"),
        "<r><data name=\"D\" plucode=\"1\"/><package id=\"P\"><price><quantity start=\"5\">8</quantity></price>"
        "<notes>n</notes>" + canvas + "</package></r>");
}

void images()
{
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is encoded. Just the top left quarter is yellow, which makes a turned or mirrored
    // decode visible.
    QPainter(&image).fillRect(0, 0, 8, 4, Qt::yellow);
    // Should encoding fail, an empty seed is written and counted; the run does not stop.
    put("image_helpers", QStringLiteral("photo.jpg"), KivoCore::ImageHelpers::jpegData(image, 0.5).value_or(QByteArray()));
    put("image_helpers", QStringLiteral("photo.png"), KivoCore::ImageHelpers::pngData(image).value_or(QByteArray()));
}

} // namespace

// Returns 2 for wrong usage, while missing data or a failed write leaves through exit(1) in the
// helpers.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    // Created before the seeds so that Qt's GUI side is set up by the time images() paints and
    // encodes.
    QGuiApplication app(argc, argv);
    root = QString::fromLocal8Bit(argv[1]);
    datasets();
    canon();
    nikon();
    sony();
    ssdp();
    ptpip();
    usb();
    presets();
    templates();
    images();
    std::printf("fuzz_seeds: %d seeds in %s\n", written, argv[1]);
    return 0;
}
