#include "tools/ptp-camera-sim/CanonEOSDialect.h"

#include "tools/ptp-camera-sim/CanonClock.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <QDateTime>

#include <algorithm>

namespace KivoCameraSim {

namespace {

namespace Op {
constexpr quint16 getDevicePropDesc = 0x1014;
constexpr quint16 getDevicePropValue = 0x1015;
constexpr quint16 getStorageIDs = 0x9101;
constexpr quint16 getStorageInfoEx = 0x9102;
constexpr quint16 getObjectInfo = 0x9103;
constexpr quint16 getObject = 0x9104;
constexpr quint16 getDeviceInfoEx = 0x9108;
constexpr quint16 listFolder = 0x9109;
constexpr quint16 setPropValueEx = 0x9110;
constexpr quint16 setRemoteMode = 0x9114;
constexpr quint16 setEventMode = 0x9115;
constexpr quint16 getEvent = 0x9116;
constexpr quint16 transferComplete = 0x9117;
constexpr quint16 cancelTransfer = 0x9118;
constexpr quint16 pcHDDCapacity = 0x911A;
constexpr quint16 setUILock = 0x911B;
constexpr quint16 resetUILock = 0x911C;
constexpr quint16 releaseOn = 0x9128;
constexpr quint16 releaseOff = 0x9129;
constexpr quint16 getViewFinderData = 0x9153;
constexpr quint16 doAf = 0x9154;
constexpr quint16 appHello = 0x902F;
} // namespace Op

namespace Event {
constexpr quint32 objectAddedEx = 0xC181;
constexpr quint32 requestObjectTransfer = 0xC186;
constexpr quint32 propValueChanged = 0xC189;
constexpr quint32 availListChanged = 0xC18A;
constexpr quint32 requestObjectTransfer64LFN = 0xC1B8;
} // namespace Event

// The events an EOS body says it sends, in its DeviceInfo and its GetDeviceInfoEx alike.
constexpr quint16 eosEvents[] = {0xC181, 0x4003, 0xC183, 0xC184, 0xC185, 0xC186, 0xC187, 0xC188, 0xC189, 0xC18A,
                                 0xC18B, 0xC18D, 0xC18E, 0xC18F, 0xC190, 0xC191, 0xC1A0, 0xC1A1, 0x4009, 0xC1B8};

constexpr quint16 formatRaw = 0xB108;
constexpr quint32 memoryStorage = 0; // shots kept for the host only
constexpr quint32 rawDataset = 6;

void put32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

void put16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

quint32 get32(const QByteArray& in, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(in.at(at + i));
    return v;
}

QByteArray quality(std::initializer_list<std::array<quint32, 3>> datasets)
{
    QByteArray out;
    put32(out, quint32(datasets.size()));
    for (const auto& d : datasets) {
        put32(out, 16);
        for (quint32 v : d) put32(out, v);
    }
    return out;
}

// The dataset formats of a wire-form image quality, or nothing when it does not decode.
std::optional<QList<quint32>> qualityFormats(const QByteArray& value)
{
    if (value.size() < 4) return std::nullopt;
    const quint32 count = get32(value, 0);
    if (count < 1 || count > 4 || value.size() < qsizetype(4 + 16 * count)) return std::nullopt;
    QList<quint32> formats;
    for (quint32 k = 0; k < count; ++k) {
        if (get32(value, 4 + 16 * k) != 16) return std::nullopt;
        formats.append(get32(value, 8 + 16 * k));
    }
    return formats;
}

// A standard property as GetDevicePropDesc and GetDevicePropValue send it.
struct StandardProperty {
    QByteArray description;
    QByteArray value;
};

// The standard properties an EOS body lists in its DeviceInfo: battery level, friendly name,
// session initiator, perceived device type (a still camera) and the device-stage flag.
std::optional<StandardProperty> standardProperty(const VirtualCamera& camera, quint16 code)
{
    auto str = [](const QString& text) {
        QByteArray out;
        if (text.isEmpty()) return QByteArray(1, '\0');
        out.append(char(text.size() + 1));
        for (QChar c : text) put16(out, c.unicode());
        put16(out, 0);
        return out;
    };
    QByteArray value;
    quint16 type = 0;
    quint8 settable = 0;
    QByteArray form(1, '\0');
    switch (code) {
    case 0x5001: // battery level: 100, 75, 50, 25 or 0, read-only
        type = 0x0002;
        value = QByteArray(1, char(100));
        form = QByteArray::fromHex("020500644B321900");
        break;
    case 0xD402:
        type = 0xFFFF;
        value = str(camera.identity().model);
        break;
    case 0xD406:
        type = 0xFFFF;
        settable = 1;
        value = str(QString());
        break;
    case 0xD407:
        type = 0x0006;
        put32(value, 1);
        break;
    case 0xD303:
        type = 0x0002;
        value = QByteArray(1, char(1));
        break;
    default:
        return std::nullopt;
    }
    QByteArray description;
    put16(description, code);
    put16(description, type);
    description.append(char(settable));
    description += value + value + form;
    return StandardProperty{description, value};
}

} // namespace

CanonEOSDialect::CanonEOSDialect(Options options) : m_options(options)
{
    // Drive mode, focus mode and EVF output device as the EOS R's first dump has them: single
    // shooting among five drive modes, focus mode without a list (the lens sets it), the EVF
    // output device 1 among 0 to 11.
    m_values = {{aperture, 0x30}, {shutterSpeed, 0x68}, {iso, 0x48}, {exposureMode, 3}, {driveMode, 0},
                {focusMode, 0}, {whiteBalance, 0}, {captureDestination, 1}, {evfOutputDevice, 1}};
    m_allowed = {
        {driveMode, {0x00, 0x04, 0x05, 0x10, 0x11}},
        {evfOutputDevice, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB}},
        {aperture, {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38, 0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48}},
        {shutterSpeed, {0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x98}},
        {iso, {0x00, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80}},
        {whiteBalance, {0, 1, 2, 3, 4, 5, 8, 9}},
    };
    m_imageQuality = quality({{1, 0, 3}}); // Jpeg LargeFine
    m_allowedQualities = {quality({{1, 0, 3}}), quality({{1, 0, 2}}), quality({{rawDataset, 0, 4}}),
                          quality({{rawDataset, 0, 4}, {1, 0, 3}})};
}

std::shared_ptr<CanonEOSDialect> CanonEOSDialect::install(VirtualCamera& camera, Options options)
{
    std::shared_ptr<CanonEOSDialect> dialect(new CanonEOSDialect(options));
    dialect->m_camera = camera.shared_from_this();
    dialect->registerOperations(camera);
    return dialect;
}

quint32 CanonEOSDialect::remoteMode() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteMode;
}

quint32 CanonEOSDialect::eventMode() const
{
    std::lock_guard lock(m_mutex);
    return m_eventMode;
}

std::optional<quint32> CanonEOSDialect::propertyValue(quint16 code) const
{
    std::lock_guard lock(m_mutex);
    if (code == availableShots) return availableShotsNow();
    if (!m_values.contains(code)) return std::nullopt;
    return m_values.value(code);
}

QByteArray CanonEOSDialect::imageQualityBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_imageQuality;
}

bool CanonEOSDialect::hostCapacityKnown() const
{
    std::lock_guard lock(m_mutex);
    return m_hostCapacityKnown;
}

QList<quint32> CanonEOSDialect::completedTransfers() const
{
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void CanonEOSDialect::setOptions(Options options)
{
    std::lock_guard lock(m_mutex);
    const quint32 before = availableShotsNow();
    m_options = options;
    if (availableShotsNow() != before) queueValue(availableShots);
}

void CanonEOSDialect::turnDial(quint16 code, quint32 value)
{
    std::lock_guard lock(m_mutex);
    m_values[code] = value;
    queueValue(code);
}

void CanonEOSDialect::setAllowedValues(quint16 code, QList<quint32> values)
{
    std::lock_guard lock(m_mutex);
    m_allowed[code] = std::move(values);
    queueAllowedList(code);
}

QList<quint32> CanonEOSDialect::allowedValues(quint16 code) const
{
    std::lock_guard lock(m_mutex);
    return m_allowed.value(code);
}

void CanonEOSDialect::removeAllowedValues(quint16 code)
{
    std::lock_guard lock(m_mutex);
    m_allowed.remove(code);
}

QList<quint32> CanonEOSDialect::pressShutterButton()
{
    auto camera = m_camera.lock();
    return camera ? capture(*camera) : QList<quint32>{};
}

// --- records (the dialect's lock is held) -------------------------------------------------

bool CanonEOSDialect::destinationIncludesHost() const
{
    const quint32 destination = m_values.value(captureDestination);
    return destination == 4 || destination == 5 || destination == 6;
}

quint32 CanonEOSDialect::availableShotsNow() const
{
    if (destinationIncludesHost() && !m_hostCapacityKnown) return 0;
    const quint32 destination = m_values.value(captureDestination);
    if (m_cardShots && (destination == 5 || destination == 6)) return m_cardShots->value(int(destination - 4), 0);
    return m_options.availableShots;
}

void CanonEOSDialect::setCardShots(std::optional<QMap<int, quint32>> shotsBySlot)
{
    std::lock_guard lock(m_mutex);
    const quint32 before = availableShotsNow();
    m_cardShots = std::move(shotsBySlot);
    if (availableShotsNow() != before) queueValue(availableShots);
}

void CanonEOSDialect::setPropertyWriteObserver(std::function<void(quint16 code, quint32 value)> observer)
{
    std::lock_guard lock(m_mutex);
    m_writeObserver = std::move(observer);
}

void CanonEOSDialect::queueValue(quint16 code)
{
    QByteArray payload;
    put32(payload, code);
    if (code == imageQuality) payload += m_imageQuality;
    else put32(payload, code == availableShots ? availableShotsNow() : m_values.value(code));
    m_pending.append({Event::propValueChanged, payload});
}

void CanonEOSDialect::queueAllowedList(quint16 code)
{
    QByteArray payload;
    put32(payload, code);
    put32(payload, 3); // enumeration
    if (code == imageQuality) {
        put32(payload, quint32(m_allowedQualities.size()));
        for (const auto& q : m_allowedQualities) payload += q;
    } else {
        const auto values = m_allowed.value(code);
        put32(payload, quint32(values.size()));
        for (quint32 v : values) put32(payload, v);
    }
    m_pending.append({Event::availListChanged, payload});
}

// As the bodies' first dumps have it: every value first, then the allowed lists, so that a
// host meets each list after the value it belongs to.
void CanonEOSDialect::queueInitialDump()
{
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) queueValue(it.key());
    queueValue(imageQuality);
    queueValue(availableShots);
    for (auto it = m_allowed.cbegin(); it != m_allowed.cend(); ++it) queueAllowedList(it.key());
    queueAllowedList(imageQuality);
}

void CanonEOSDialect::queueWaitingShots(VirtualCamera& camera)
{
    for (quint32 handle : camera.objectHandles()) {
        const auto o = camera.object(handle);
        if (!o || o->storageID != memoryStorage || o->isFolder() || !o->content) continue;
        QByteArray payload;
        put32(payload, handle);
        put16(payload, quint16(o->format));
        put16(payload, 0);
        put32(payload, memoryStorage);
        put32(payload, quint32(o->content->size()));
        payload += o->filename.toLatin1().leftJustified(16, '\0');
        m_pending.append({m_options.announce64LFN ? Event::requestObjectTransfer64LFN : Event::requestObjectTransfer, payload});
    }
}

// --- the shutter ----------------------------------------------------------------------------

QList<quint32> CanonEOSDialect::capture(VirtualCamera& camera)
{
    quint32 destination;
    Options options;
    QList<quint32> formats;
    quint32 firstNumber;
    {
        std::lock_guard lock(m_mutex);
        destination = m_values.value(captureDestination);
        options = m_options;
        formats = qualityFormats(m_imageQuality).value_or(QList<quint32>{1});
    }
    // Numbered after the card's files, as the body's file numbering continues.
    firstNumber = quint32(camera.takeImageNumber());
    const QDateTime taken = QDateTime::currentDateTime();
    const QString model = camera.identity().model;
    const bool toHost = destination == 4 || destination == 5 || destination == 6;
    // Where the files go: camera memory, or the card's DCIM/100CANON.
    quint32 storage = memoryStorage;
    quint32 folder = 0;
    if (destination != 4) {
        // The card in the destination's slot; the body's own default is the first card.
        std::optional<quint32> card;
        for (const auto& st : camera.storages()) {
            if ((st.storageID & 0xFFFF) == 0) continue; // an empty slot
            const int slot = int(st.storageID >> 16);
            if ((destination == 5 && slot == 1) || (destination == 6 && slot == 2)) card = st.storageID;
            if (!card && destination != 5 && destination != 6) card = st.storageID;
        }
        if (!card) return {};
        storage = *card;
        auto findFolder = [&](quint32 parent, const QString& name) -> quint32 {
            for (quint32 h : camera.objectHandles(storage, Code::formatAssociation, parent))
                if (const auto o = camera.object(h); o && o->filename == name) return h;
            SimObject f;
            f.storageID = storage;
            f.format = Code::formatAssociation;
            f.parent = parent == 0xFFFFFFFF ? 0 : parent;
            f.filename = name;
            return camera.addObject(f);
        };
        folder = findFolder(findFolder(0xFFFFFFFF, QStringLiteral("DCIM")), QStringLiteral("100CANON"));
    }
    QList<quint32> handles;
    QList<Record> records;
    for (quint32 format : formats) {
        const bool raw = format == rawDataset;
        SimObject o;
        o.storageID = storage;
        o.parent = folder;
        o.format = raw ? formatRaw : Code::formatJpeg;
        const QString name = camera.shotFileName(int(firstNumber), raw ? QStringLiteral("CR3") : QStringLiteral("JPG"));
        o.filename = name;
        o.captureDate = taken;
        const quint32 seed = firstNumber * 2 + (raw ? 1 : 0);
        o.content = raw ? ObjectContent::raw(camera.shotRawSize(options.rawSize), seed, {QStringLiteral("CR3"), model, taken})
                        : options.undecodableShots ? ObjectContent::generated(camera.shotJpegSize(options.jpegSize), seed)
                                                   : ObjectContent::jpeg(camera.shotJpegSize(options.jpegSize), seed, taken);
        // A file the body wrote to its card carries the thumbnail it keeps of the picture, as
        // every other card file; a shot held in memory for the host has none.
        if (storage != memoryStorage) o.thumbnail = o.content->thumbnail();
        const quint64 size = o.content->size();
        const quint32 announced = quint32(qint64(size) + options.announcedSizeError);
        const quint32 handle = camera.addObject(std::move(o));
        handles.append(handle);

        // The bodies' layouts: a transfer request holds handle, format, storage, size,
        // parent and name; an ObjectAddedEx holds handle, storage, format, two words (zero
        // here), size, parent, a word and the name.
        const QByteArray nameField = name.toLatin1().left(15).leftJustified(16, '\0');
        QByteArray payload;
        put32(payload, handle);
        if (toHost) {
            put16(payload, raw ? formatRaw : Code::formatJpeg);
            put16(payload, 0);
            put32(payload, storage);
            put32(payload, announced);
            put32(payload, folder);
            payload += nameField;
            records.append({options.announce64LFN ? Event::requestObjectTransfer64LFN : Event::requestObjectTransfer, payload});
        } else {
            put32(payload, storage);
            put16(payload, raw ? formatRaw : Code::formatJpeg);
            put16(payload, 0);
            put32(payload, 0);
            put32(payload, 0);
            put32(payload, announced);
            put32(payload, folder);
            put32(payload, 0);
            payload += nameField;
            records.append({Event::objectAddedEx, payload});
        }
    }
    std::lock_guard lock(m_mutex);
    m_pending += records;
    return handles;
}

// --- operations -----------------------------------------------------------------------------

// The body's extended device information, laid out as EOS bodies send it: the dataset's
// length, the events it sends and the properties it reports (32-bit codes, unlike the 16-bit
// lists of the standard DeviceInfo), then a list whose five values every EOS dump carries.
QByteArray CanonEOSDialect::deviceInfoEx() const
{
    QList<quint32> properties;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) properties.append(it.key());
    for (auto it = m_allowed.cbegin(); it != m_allowed.cend(); ++it) properties.append(it.key());
    properties += {availableShots, imageQuality};
    std::sort(properties.begin(), properties.end());
    properties.erase(std::unique(properties.begin(), properties.end()), properties.end());

    QByteArray data;
    put32(data, 0); // the length, filled in below
    put32(data, quint32(std::size(eosEvents)));
    for (quint32 e : eosEvents) put32(data, e);
    put32(data, quint32(properties.size()));
    for (quint32 p : properties) put32(data, p);
    put32(data, 5);
    for (quint32 v : {0u, 1u, 2u, 4u, 8u}) put32(data, v);
    const quint32 length = quint32(data.size());
    for (int i = 0; i < 4; ++i) data[i] = char((length >> (8 * i)) & 0xFF);
    return data;
}

void CanonEOSDialect::resetLink()
{
    std::lock_guard lock(m_mutex);
    m_remoteMode = 0;
    m_eventMode = 0;
    m_dumpDeferred = false;
    m_halfPressed = false;
    m_fullPressed = false;
    m_pending.clear();
}

void CanonEOSDialect::registerOperations(VirtualCamera& camera)
{
    auto self = shared_from_this();
    // A new host link finds the body out of remote mode, with nothing queued for it.
    camera.addLinkResetListener([weak = weak_from_this()] {
        if (auto dialect = weak.lock()) dialect->resetLink();
    });
    auto ok = [](VirtualCamera&, const OperationRequest&) { return OperationReply::ok(); };

    camera.registerOperation(Op::setRemoteMode, [self](VirtualCamera&, const OperationRequest& r) {
        std::lock_guard lock(self->m_mutex);
        self->m_remoteMode = r.param(0);
        return OperationReply::ok();
    });
    camera.registerOperation(Op::setEventMode, [self](VirtualCamera& cam, const OperationRequest& r) {
        std::lock_guard lock(self->m_mutex);
        // A new session starts the body afresh: its first GetEvent in event mode dumps
        // everything again, as after a replug or reconnect.
        const quint32 session = cam.sessionsOpened();
        const bool newSession = session != self->m_dumpedSession;
        const bool first = r.param(0) != 0 && (self->m_eventMode == 0 || newSession);
        if (first) self->m_dumpedSession = session;
        self->m_eventMode = r.param(0);
        // the first GetEvent in event mode dumps everything
        if (first && !self->m_options.withholdsPropertyDump) {
            if (self->m_options.dumpsOnSecondPoll) self->m_dumpDeferred = true;
            else self->queueInitialDump();
        }
        if (first && self->m_options.reannounceWaitingShots) self->queueWaitingShots(cam);
        return OperationReply::ok();
    });
    camera.registerOperation(Op::getEvent, [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        QByteArray data;
        for (const auto& record : std::exchange(self->m_pending, {})) {
            // A body whose dump never comes reports no property at all, changes included.
            const bool property = record.code == Event::propValueChanged || record.code == Event::availListChanged;
            if (property && self->m_options.withholdsPropertyDump) continue;
            put32(data, quint32(8 + record.payload.size()));
            put32(data, record.code);
            data += record.payload;
        }
        put32(data, 8); // terminator
        put32(data, 0);
        if (std::exchange(self->m_dumpDeferred, false)) self->queueInitialDump();
        return OperationReply::withData(data);
    });
    camera.registerOperation(
        Op::setPropValueEx,
        [self](VirtualCamera&, const OperationRequest& r) {
            const QByteArray data = r.data.value_or(QByteArray());
            if (data.size() < 12 || get32(data, 0) != quint32(data.size())) return OperationReply::error(Code::invalidParameter);
            const quint16 code = quint16(get32(data, 4));
            if (code == imageQuality) {
                std::lock_guard lock(self->m_mutex);
                const QByteArray value = data.mid(8);
                if (!qualityFormats(value)) return OperationReply::error(Code::invalidParameter);
                self->m_imageQuality = value;
                self->queueValue(code);
                return OperationReply::ok();
            }
            const quint32 value = get32(data, 8);
            std::function<void(quint16, quint32)> observer;
            {
                std::lock_guard lock(self->m_mutex);
                if (code == captureDestination) {
                    const quint32 before = self->availableShotsNow();
                    self->m_values[code] = value;
                    self->queueValue(code);
                    if (self->availableShotsNow() != before) self->queueValue(availableShots);
                } else {
                    if (!self->m_values.contains(code)) return OperationReply::error(Code::invalidParameter);
                    if (self->m_allowed.contains(code) && !self->m_allowed.value(code).contains(value))
                        return OperationReply::error(Code::invalidParameter);
                    self->m_values[code] = value;
                    self->queueValue(code);
                }
                observer = self->m_writeObserver;
            }
            if (observer) observer(code, value);
            return OperationReply::ok();
        },
        VirtualCamera::DataOut::expected);
    camera.registerOperation(Op::pcHDDCapacity, [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        const quint32 before = self->availableShotsNow();
        self->m_hostCapacityKnown = true;
        if (self->availableShotsNow() != before) self->queueValue(availableShots);
        return OperationReply::ok();
    });
    // The shutter button of a body: 1 presses it half way (focus only), 2 and 3 all the way,
    // which takes the picture. Each press is held until RemoteReleaseOff with its mode; a
    // button that is still held cannot be pressed again.
    camera.registerOperation(Op::releaseOn, [self](VirtualCamera& cam, const OperationRequest& r) {
        const quint32 mode = r.param(0);
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_remoteMode == 0) return OperationReply::error(Code::generalError);
            if (mode == halfPress) {
                if (self->m_halfPressed) return OperationReply::error(Code::deviceBusy);
                self->m_halfPressed = true;
                return OperationReply::ok();
            }
            if (mode != fullPress && mode != fullPressWithFocus) return OperationReply::error(Code::invalidParameter);
            if (self->m_fullPressed) return OperationReply::error(Code::deviceBusy);
            if (self->availableShotsNow() == 0) return OperationReply::error(Code::deviceBusy);
            self->m_fullPressed = true;
        }
        self->capture(cam);
        return OperationReply::ok();
    });
    camera.registerOperation(Op::releaseOff, [self](VirtualCamera&, const OperationRequest& r) {
        const quint32 mode = r.param(0);
        std::lock_guard lock(self->m_mutex);
        if (mode == halfPress) self->m_halfPressed = false;
        else if (mode == fullPress || mode == fullPressWithFocus) self->m_fullPressed = false;
        else return OperationReply::error(Code::invalidParameter);
        return OperationReply::ok();
    });
    camera.registerOperation(Op::doAf, [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        return self->m_remoteMode == 0 ? OperationReply::error(Code::generalError) : OperationReply::ok();
    });
    camera.registerOperation(Op::getDeviceInfoEx, [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        return OperationReply::withData(self->deviceInfoEx());
    });
    camera.registerOperation(Op::getObject, [](VirtualCamera& cam, const OperationRequest& r) {
        const auto o = cam.object(r.param(0));
        if (!o || o->isFolder() || !o->content) return OperationReply::error(Code::invalidObjectHandle);
        return OperationReply::withStream(o->content, 0, o->content->size());
    });
    camera.registerOperation(Op::transferComplete, [self](VirtualCamera& cam, const OperationRequest& r) {
        const auto o = cam.object(r.param(0));
        if (!o) return OperationReply::error(Code::invalidObjectHandle);
        if (o->storageID == memoryStorage) cam.removeObject(r.param(0)); // memory freed
        std::lock_guard lock(self->m_mutex);
        self->m_completed.append(r.param(0));
        return OperationReply::ok();
    });
    // The EOS forms of the storage and object-information requests carry the same datasets
    // here as their standard counterparts.
    camera.registerOperation(Op::getStorageIDs, [](VirtualCamera& cam, const OperationRequest&) {
        return cam.storageIDsReply();
    });
    camera.registerOperation(Op::getObjectInfo, [](VirtualCamera& cam, const OperationRequest& r) {
        return cam.objectInfoReply(r.param(0));
    });
    // One viewfinder frame: a small JPEG-like buffer; the response parameters are the
    // allocation result and the frame's total size.
    camera.registerOperation(Op::getViewFinderData, [](VirtualCamera&, const OperationRequest&) {
        QByteArray frame("\xFF\xD8\xFF\xE0", 4);
        frame += QByteArray(60, '\x10');
        frame += QByteArray("\xFF\xD9", 2);
        return OperationReply::withData(frame, {1, quint32(frame.size())});
    });
    // The EOS form of GetStorageInfo: the standard dataset and two more bytes, as bodies send it.
    camera.registerOperation(Op::getStorageInfoEx, [](VirtualCamera& cam, const OperationRequest& r) {
        auto reply = cam.storageInfoReply(r.param(0));
        if (reply.data) reply.data->append(QByteArray(2, '\0'));
        return reply;
    });
    // The few standard properties the DeviceInfo lists, each answered.
    camera.registerOperation(Op::getDevicePropDesc, [](VirtualCamera& cam, const OperationRequest& r) {
        const auto property = standardProperty(cam, quint16(r.param(0)));
        if (!property) return OperationReply::error(Code::devicePropNotSupported);
        return OperationReply::withData(property->description);
    });
    camera.registerOperation(Op::getDevicePropValue, [](VirtualCamera& cam, const OperationRequest& r) {
        const auto property = standardProperty(cam, quint16(r.param(0)));
        if (!property) return OperationReply::error(Code::devicePropNotSupported);
        return OperationReply::withData(property->value);
    });
    camera.registerOperation(Op::cancelTransfer, ok);
    camera.registerOperation(Op::setUILock, ok);
    camera.registerOperation(Op::resetUILock, ok);
    camera.registerOperation(Op::appHello, ok);
    camera.registerOperation(Op::listFolder, [](VirtualCamera& cam, const OperationRequest& r) {
        const quint32 storage = r.param(0);
        bool known = false;
        for (const auto& s : cam.storages()) known = known || s.storageID == storage;
        if (!known) return OperationReply::error(Code::invalidStorageID);
        const quint32 parent = r.param(1);
        QByteArray data;
        QList<quint32> children = cam.objectHandles(storage, 0, parent == 0xFFFFFFFF ? 0xFFFFFFFF : parent);
        if (parent != 0xFFFFFFFF && !cam.object(parent)) return OperationReply::error(Code::invalidObjectHandle);
        put32(data, quint32(children.size()));
        for (quint32 h : children) {
            const auto o = cam.object(h);
            QByteArray entry;
            put32(entry, 56);
            put32(entry, h);
            put32(entry, storage);
            put16(entry, o->format);
            entry += QByteArray(10, '\0');
            put32(entry, quint32(o->size()));
            put32(entry, o->parent);
            put32(entry, 0);
            entry += o->filename.toUtf8().left(15).leftJustified(16, '\0');
            put32(entry, 0); // attributes; 56 bytes in all
            data += entry;
        }
        return OperationReply::withData(data);
    });
}

std::shared_ptr<VirtualCamera> makeCanonEosBody()
{
    VirtualCamera::Identity id;
    id.usbVendorID = 0x04A9;
    id.usbProductID = 0x32F4;
    id.manufacturer = QStringLiteral("Canon Inc.");
    id.model = QStringLiteral("Canon EOS R6");
    id.serialNumber = QStringLiteral("SIMCANON0001");
    // The strings a real Canon body's USB descriptor gives (public lsusb listings of a PowerShot
    // S50 and of product 0x3149); they name no model, the DeviceInfo does.
    id.usbManufacturer = QStringLiteral("Canon Inc.");
    id.usbProduct = QStringLiteral("Canon Digital Camera");
    id.deviceVersion = QStringLiteral("3-1.0.0");
    id.vendorExtensionID = 0x00000006;
    // What an EOS body lists in its DeviceInfo: its own events, a few standard properties (the
    // rest it reports through GetDeviceInfoEx and GetEvent), its still formats.
    id.eventsSupported = QList<quint16>(std::begin(eosEvents), std::end(eosEvents));
    id.devicePropertiesSupported = {0xD402, 0xD407, 0xD406, 0xD303, 0x5001};
    id.imageFormats = {Code::formatAssociation, 0x3002, 0x3006, 0x300A, 0x3008, Code::formatJpeg, 0xB101, 0xB103,
                       0xBF02, 0x3800, 0xB104, 0xB105, formatRaw};
    auto camera = VirtualCamera::create(id);
    camera->fillCard(3, 2 << 20);
    auto dialect = CanonEOSDialect::install(*camera);
    // The body's clock, set to the computer's time when it is made: the host reads, sets and
    // compares it.
    CanonClock::Settings clock;
    clock.utc = QDateTime::currentDateTimeUtc();
    CanonClock::install(*dialect, clock);
    return camera;
}

KIVO_SIM_REGISTER_BODY("canon", [] { return makeCanonEosBody(); });

} // namespace KivoCameraSim
