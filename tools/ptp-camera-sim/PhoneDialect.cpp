/*
 * Builds a simulated phone on top of VirtualCamera: a DCIM tree with a fixed set of sample files,
 * and ways to add photos or reveal the storage later. makePhoneBody creates the camera from a
 * fixed identity, then install attaches a dialect and fills the card. The objects go in at once,
 * but the storage they name is added either at the end of that fill or, with the untrusted option,
 * by trust. The dialect holds the camera weakly, so trust, addPhoto and fillRoll do nothing once
 * it is gone; m_mutex guards the flag, sample handles and photo counter.
 */
#include "tools/ptp-camera-sim/PhoneDialect.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace KivoCameraSim {

namespace {
SimStorage phoneStorage() {
    SimStorage s;
    s.storageID = PhoneDialect::storageID;
    s.storageType = 0x0003;   // fixed RAM
    s.accessCapability = 0x0002;   // read-only with object deletion
    s.maxCapacity = 128ull << 30;
    s.freeSpaceInBytes = 40ull << 30;
    s.description = QStringLiteral("Internal Storage");
    s.volumeLabel.clear();
    return s;
}

QDateTime at(int hour, int minute) { return QDateTime(QDate(2024, 5, 1), QTime(hour, minute), Qt::UTC); }

// A full-size photo of the phone's camera.
SimObject photo(quint32 folder, const QString& name, const QDateTime& taken, std::shared_ptr<ObjectContent> content,
                QByteArray thumbnail) {
    // The pixel size is nominal, not measured from the content, and the format keeps its default
    // unless the caller sets it, as buildSample does.
    SimObject o;
    o.storageID = PhoneDialect::storageID;
    o.parent = folder;
    o.filename = name;
    o.captureDate = taken;
    o.width = 4032;
    o.height = 3024;
    o.content = std::move(content);
    o.thumbnail = std::move(thumbnail);
    return o;
}
} // namespace

QByteArray PhoneDialect::thumbnailJpeg(int shade) {
    QImage image(160, 120, QImage::Format_RGB32);
    // Steps of 47 degrees share no factor with 360, so neighbouring shades differ clearly and a
    // hue returns only after 360 shades: shade 1 gives 47, shade 8 gives 376 % 360 = 16.
    image.fill(QColor::fromHsv((shade * 47) % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

std::shared_ptr<PhoneDialect> PhoneDialect::install(VirtualCamera& camera, Options options) {
    // weak_from_this yields a usable pointer only when a shared_ptr already owns the camera.
    std::shared_ptr<PhoneDialect> dialect(new PhoneDialect(camera.weak_from_this(), options));
    dialect->buildSample(camera);
    return dialect;
}

void PhoneDialect::buildSample(VirtualCamera& camera) {
    SimObject folder;
    folder.storageID = storageID;
    folder.format = Code::formatAssociation;
    folder.filename = QStringLiteral("DCIM");
    const quint32 dcim = camera.addObject(folder);
    // Parents must be added before children, since a child needs the handle that addObject
    // returned; both numbered folders hang under DCIM.
    folder.parent = dcim;
    folder.filename = QStringLiteral("100APPLE");
    const quint32 f100 = camera.addObject(folder);
    folder.filename = QStringLiteral("101APPLE");
    const quint32 f101 = camera.addObject(folder);

    int seed = 1;
    auto file = [&](quint32 parent, const QString& name, const QDateTime& taken, quint16 format,
                    std::shared_ptr<ObjectContent> content, bool writeProtected = false) {
        SimObject o = photo(parent, name, taken, std::move(content), thumbnailJpeg(seed++));
        o.format = format;
        if (format == formatQuickTime) {
            o.width = 1920;
            o.height = 1080;
        }
        o.writeProtected = writeProtected;
        return camera.addObject(std::move(o));
    };
    Sample s;
    s.folder100 = f100;
    s.folder101 = f101;
    // Shares its name and capture time with pairIn101 but not its folder, size or seed, so name
    // and date alone cannot tell the two apart.
    s.pairIn100 = file(f100, QStringLiteral("IMG_0001.JPG"), at(10, 0), Code::formatJpeg, ObjectContent::jpeg(300'000, 1));
    s.heic = file(f100, QStringLiteral("IMG_0002.HEIC"), at(10, 5), formatUndefined, ObjectContent::generated(250'000, 2));
    s.movie = file(f100, QStringLiteral("IMG_0003.MOV"), at(10, 10), formatQuickTime, ObjectContent::generated(2'000'000, 3));
    // Taken before IMG_0001, so order by name and order by date differ.
    s.writeProtected = file(f100, QStringLiteral("IMG_0004.JPG"), at(9, 30), Code::formatJpeg, ObjectContent::jpeg(200'000, 4), true);
    s.dateless = file(f100, QStringLiteral("IMG_0005.PNG"), QDateTime(), formatPng, ObjectContent::generated(90'000, 5));
    s.nameless = file(f100, QString(), at(9, 0), Code::formatJpeg, ObjectContent::jpeg(120'000, 6));
    s.pairIn101 = file(f101, QStringLiteral("IMG_0001.JPG"), at(10, 0), Code::formatJpeg, ObjectContent::jpeg(310'000, 7));

    std::lock_guard lock(m_mutex);
    m_sample = s;
    if (!m_options.untrusted) {
        m_trusted = true;
        camera.addStorage(phoneStorage());
    }
}

void PhoneDialect::trust() {
    auto camera = m_camera.lock();
    if (!camera) return;
    {
        // Testing and setting the flag under one lock lets only one of several concurrent calls
        // add the storage; the lock is released before the camera is called.
        std::lock_guard lock(m_mutex);
        if (m_trusted) return;
        m_trusted = true;
    }
    // The storage goes in before the event, so a host that reacts at once finds it.
    camera->addStorage(phoneStorage());
    camera->postEvent(Code::eventStoreAdded, {storageID});
}

bool PhoneDialect::isTrusted() const {
    std::lock_guard lock(m_mutex);
    return m_trusted;
}

PhoneDialect::Sample PhoneDialect::sample() const {
    std::lock_guard lock(m_mutex);
    return m_sample;
}

quint32 PhoneDialect::addPhoto(const QString& name, const QDateTime& taken, quint64 size, bool announce) {
    auto camera = m_camera.lock();
    if (!camera) return 0;
    int number = 0;
    quint32 folder = 0;
    {
        std::lock_guard lock(m_mutex);
        number = m_nextNumber++;
        folder = m_sample.folder100;
    }
    const quint32 handle = camera->addObject(
        photo(folder, name, taken, ObjectContent::jpeg(size, quint32(number)), thumbnailJpeg(number)));
    if (announce) camera->postEvent(Code::eventObjectAdded, {handle});
    return handle;
}

void PhoneDialect::fillRoll(int count, quint64 size) {
    auto camera = m_camera.lock();
    if (!camera) return;
    quint32 folder = 0;
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        folder = m_sample.folder100;
        first = m_nextNumber;
        // Reserves the whole range in one step, so a concurrent addPhoto cannot take a number
        // inside it: with first 10 and count 3, the files are IMG_00010 to IMG_00012 and the next
        // number is 13. No events are posted for them.
        m_nextNumber += count;
    }
    const QByteArray thumbnail = thumbnailJpeg(first);   // shared by all: the bytes are not copied
    for (int i = 0; i < count; ++i)
        camera->addObject(photo(folder, QStringLiteral("IMG_%1.JPG").arg(first + i, 5, 10, QLatin1Char('0')),
                                at(8, 0).addSecs(first + i), ObjectContent::generated(size, quint32(first + i)), thumbnail));
}

std::shared_ptr<VirtualCamera> makePhoneBody(PhoneDialect::Options options, std::shared_ptr<PhoneDialect>* dialect) {
    VirtualCamera::Identity id;
    id.usbVendorID = PhoneDialect::appleVendorID;
    id.usbProductID = 0x12A8;
    id.manufacturer = QStringLiteral("Apple Inc.");
    id.model = QStringLiteral("iPhone");
    id.serialNumber = QStringLiteral("SIMIPHONE0001");
    id.vendorExtensionID = 0;
    id.captureFormats = {};
    // Covers each format buildSample uses, folders included; a sample of a new format needs an
    // entry here too.
    id.imageFormats = {Code::formatJpeg, PhoneDialect::formatUndefined, PhoneDialect::formatQuickTime,
                       PhoneDialect::formatPng, Code::formatAssociation};
    id.usbLocation = QStringLiteral("sim-phone");
    auto camera = VirtualCamera::create(id);
    auto installed = PhoneDialect::install(*camera, options);
    // Without an out pointer the caller gets no dialect, and so no handle for calling trust or
    // addPhoto later.
    if (dialect) *dialect = std::move(installed);
    return camera;
}

KIVO_SIM_REGISTER_BODY("iphone", [] { return makePhoneBody(); });

} // namespace KivoCameraSim
