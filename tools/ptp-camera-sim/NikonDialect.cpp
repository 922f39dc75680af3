/*
 * Gives a simulated camera its Nikon behaviour by registering operation handlers on a
 * VirtualCamera and keeping the state they share: properties, SDRAM images, waiting event records
 * and scripted answers. A host release goes through release() to shoot(), while the body's own
 * button goes straight to shoot(); shoot() makes the images, puts the oldest SDRAM image under its
 * fixed handle and then announces the records. All of that changing state sits behind one
 * non-recursive mutex, so a method must let go of it before calling another that locks. A dialect
 * has to be made through install(), because the handlers need it to be owned by a shared_ptr
 * already.
 */
#include "tools/ptp-camera-sim/NikonDialect.h"

#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"

namespace KivoCameraSim {

namespace NikonCapture = KivoPTPKit::NikonCapture;
using KivoPTPKit::NikonEventCode;
using KivoPTPKit::NikonOpCode;
using KivoPTPKit::PTPDataType;
using KivoPTPKit::PTPValue;
namespace NikonProp = KivoPTPKit::NikonPropCode;

namespace {

constexpr quint16 op(NikonOpCode code) { return KivoPTPKit::rawValue(code); }
constexpr quint16 event(NikonEventCode code) { return KivoPTPKit::rawValue(code); }

constexpr quint32 sdramStorage = 0;
constexpr quint32 card1 = 0x00010001;
// In a PTP storage ID the upper half is the slot and the lower half the store in it, so a lower
// half of 0 says that slot 2 holds no card.
constexpr quint32 emptySlot2 = 0x00020000;
constexpr quint16 eventCaptureComplete = 0x400D;
constexpr quint16 formatNef = 0x3000;

// Widens a property value to qint64 for the range check. The signed types are tried before
// asUInt32() so that a negative value keeps its sign: an int16 of -333 stays -333. A value none of
// the readings fits, such as a string, gives nullopt, which the caller refuses.
std::optional<qint64> signedReading(const PTPValue& value)
{
    if (auto v = value.int8Value()) return *v;
    if (auto v = value.int16Value()) return *v;
    if (auto v = value.int32Value()) return *v;
    if (auto v = value.asUInt32()) return *v;
    return std::nullopt;
}

// A range bound in the property's own type (the simulated ranges are int16 and uint8).
PTPValue ofType(PTPDataType type, qint64 value)
{
    // Anything that is not int16 is cut down to uint8, so a range on another type needs its own
    // branch here: a uint32 bound of 300 would go out as 44.
    return type == PTPDataType::int16 ? PTPValue::fromInt16(qint16(value)) : PTPValue::fromUInt8(quint8(value));
}

// Builds an enumeration in uint16, the type its property declares; the descriptor writes each
// choice as it is stored here.
QList<PTPValue> uint16s(std::initializer_list<quint16> values)
{
    QList<PTPValue> out;
    for (quint16 v : values) out.append(PTPValue::fromUInt16(v));
    return out;
}

} // namespace

// Fills the property table. Its set of codes, choices and ranges stays fixed afterwards; just
// `current` changes, through changeProperty() or a host write. A property has choices, a range or
// neither, and with neither a host write is checked for type alone.
NikonDialect::NikonDialect(Options options) : m_options(options)
{
    using Kind = PTPDataType;
    Property battery{Kind::uint8, false, PTPValue::fromUInt8(80), {}, std::array<qint64, 3>{0, 100, 1}};
    Property imageSize{Kind::string, true, PTPValue::fromString(QStringLiteral("6048x4024")), {}, std::nullopt};
    for (const char* size : {"6048x4024", "4528x3016", "3024x2016"}) imageSize.choices.append(PTPValue::fromString(QString::fromLatin1(size)));
    // The starting quality is taken from the options as given; a later host write must be one of
    // the eight choices 0 to 7.
    Property quality{Kind::uint8, true, PTPValue::fromUInt8(options.quality), {}, std::nullopt};
    for (quint8 index = 0; index < 8; ++index) quality.choices.append(PTPValue::fromUInt8(index));
    Property exposureTime{Kind::uint32, true, PTPValue::fromUInt32(80), {}, std::nullopt};
    for (quint32 t : {40u, 80u, 125u, 166u, 250u, 500u, 1000u, 10000u, 300000u}) exposureTime.choices.append(PTPValue::fromUInt32(t));
    // Read at each shot to pick the destination: 0 card, 1 SDRAM, 2 both.
    Property media{Kind::uint8, true, PTPValue::fromUInt8(0), {}, std::nullopt};
    for (quint8 m = 0; m < 3; ++m) media.choices.append(PTPValue::fromUInt8(m));
    m_properties = {
        {NikonProp::batteryLevel, battery},
        {NikonProp::imageSize, imageSize},
        {NikonProp::compressionSetting, quality},
        {NikonProp::whiteBalance, {Kind::uint16, true, PTPValue::fromUInt16(2), uint16s({2, 4, 5, 6, 7, 0x8010, 0x8011, 0x8012, 0x801A}), std::nullopt}},
        {NikonProp::fNumber, {Kind::uint16, true, PTPValue::fromUInt16(560), uint16s({280, 350, 400, 560, 800, 1100, 1600}), std::nullopt}},
        {NikonProp::exposureTime, exposureTime},
        {NikonProp::exposureIndex, {Kind::uint16, true, PTPValue::fromUInt16(400), uint16s({100, 200, 400, 800, 1600, 3200, 6400}), std::nullopt}},
        {NikonProp::exposureBias, {Kind::int16, true, PTPValue::fromInt16(0), {}, std::array<qint64, 3>{-5000, 5000, 333}}},
        {NikonProp::dateTime, {Kind::string, true, PTPValue::fromString(QStringLiteral("20240305T120000")), {}, std::nullopt}},
        {NikonProp::recordingMedia, media},
        // Nothing keeps this body out of live view.
        {NikonProp::liveViewProhibit, {Kind::uint32, false, PTPValue::fromUInt32(0), {}, std::nullopt}},
    };
}

// Creation is in two steps because shared_from_this(), used by both register methods, works only
// once a shared_ptr owns the dialect, so the constructor could not register. The camera must
// itself be owned by a shared_ptr for the same reason.
std::shared_ptr<NikonDialect> NikonDialect::install(VirtualCamera& camera, Options options)
{
    std::shared_ptr<NikonDialect> dialect(new NikonDialect(options));
    // Kept as a weak pointer: the registered handlers hold the dialect strongly, so a strong
    // pointer back would form a cycle that keeps both alive.
    dialect->m_camera = camera.shared_from_this();
    dialect->registerOperations(camera);
    dialect->registerProperties(camera);
    return dialect;
}

// Adds to the answers still waiting and does not replace them. An ok in the list uses up its turn
// but lets that release shoot, so a busy code followed by ok refuses the first release and carries
// out the second.
void NikonDialect::scriptReleaseAnswers(QList<quint16> codes)
{
    std::lock_guard lock(m_mutex);
    m_releaseAnswers.insert(m_releaseAnswers.end(), codes.cbegin(), codes.cend());
}

// Queued behind answers not yet served; once they are used up, DeviceReady answers ok again.
void NikonDialect::scriptDeviceReadyAnswers(QList<quint16> codes)
{
    std::lock_guard lock(m_mutex);
    m_readyAnswers.insert(m_readyAnswers.end(), codes.cbegin(), codes.cend());
}

// Returns a copy taken under the lock, so callers can encode it at leisure while another thread
// changes the property.
std::optional<NikonDialect::Property> NikonDialect::property(quint16 code) const
{
    std::lock_guard lock(m_mutex);
    // QMap::value() would return a default Property for an unknown code, which would look like a
    // real uint16 property.
    if (!m_properties.contains(code)) return std::nullopt;
    return m_properties.value(code);
}

int NikonDialect::sdramImageCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sdram.size());
}

quint32 NikonDialect::cameraMode() const
{
    std::lock_guard lock(m_mutex);
    return m_cameraMode;
}

QList<std::vector<quint32>> NikonDialect::releases() const
{
    std::lock_guard lock(m_mutex);
    return m_releases;
}

// Shoots where RecordingMedia points, without logging a release or using up a scripted answer,
// since no host request is involved. Does nothing once the camera is gone.
void NikonDialect::pressShutterButton()
{
    auto camera = m_camera.lock();
    if (!camera) return;
    quint32 media;
    {
        std::lock_guard lock(m_mutex);
        media = m_properties.value(NikonProp::recordingMedia).current.asUInt32().value_or(0);
    }
    // Called after the lock is dropped, because shoot() takes it again. Media 0 gives card only, 1
    // SDRAM only and 2 both.
    shoot(*camera, media != 0, media != 1);
}

// --- shots and SDRAM ---------------------------------------------------------------------------

void NikonDialect::shoot(VirtualCamera& camera, bool intoSDRAM, bool ontoCard)
{
    quint32 quality;
    {
        std::lock_guard lock(m_mutex);
        quality = m_properties.value(NikonProp::compressionSetting).current.asUInt32().value_or(2);
    }
    // 4 is NEF alone, 5 to 7 NEF + JPEG (Basic, Normal, Fine); the rest a JPEG alone.
    const bool nef = quality >= 4 && quality <= 7;
    // With the line above, at least one file is made at any quality: 2 gives a JPEG, 4 a NEF, 5
    // both.
    const bool jpeg = quality != 4;
    QList<Record> records;
    if (ontoCard) {
        // The card copy goes into the newest folder; only a card-only shot announces it.
        const QList<quint32> added = camera.capture(jpeg ? camera.shotJpegSize(m_options.jpegSize) : 0,
                                                    nef ? camera.shotRawSize(m_options.rawSize) : 0);
        if (!intoSDRAM)
            for (quint32 handle : added) records.append(Record{KivoCameraSim::Code::eventObjectAdded, {handle}});
    }
    bool first = false;
    if (intoSDRAM) {
        const quint32 number = quint32(camera.takeImageNumber());
        const std::optional<QString> nextName = camera.takeNextShotName();
        // The seed follows the image number, so shots with different numbers get different seeds,
        // while the NEF and JPEG of one shot share theirs: number 7 gives 0x5D000007.
        const quint32 seed = 0x5D000000u + number;
        const QDateTime taken = QDateTime::currentDateTime();
        // The NEF comes first, then the JPEG of the same shot, under the same file number.
        QList<SdramImage> images;
        if (nef) {
            // A NEF in SDRAM is a NEF file (its embedded preview is what the host shows).
            images.append({m_options.sdramContent ? m_options.sdramContent(number)
                                                  : ObjectContent::raw(camera.shotRawSize(m_options.rawSize), seed,
                                                                       {QStringLiteral("NEF"), camera.identity().model, taken}),
                           camera.shotFileName(int(number), QStringLiteral("NEF")), formatNef});
        }
        if (jpeg) {
            images.append({m_options.sdramContent ? m_options.sdramContent(number)
                                                  : ObjectContent::jpeg(camera.shotJpegSize(m_options.jpegSize), seed, taken),
                           camera.shotFileName(int(number), QStringLiteral("JPG")), KivoCameraSim::Code::formatJpeg});
        }
        // A name the test asked for goes to the shot's JPEG (its NEF when it has none).
        if (nextName && !images.isEmpty()) images.last().filename = *nextName;
        std::lock_guard lock(m_mutex);
        // Must be read before the new images are added, under the same lock. If older images are
        // waiting, the handle already shows the oldest of them and has to stay on it.
        first = m_sdram.empty();
        for (const SdramImage& image : images) {
            m_sdram.push_back(image);
            records.append(Record{event(NikonEventCode::objectAddedInSDRAM), {0}});
        }
        records.append(Record{event(NikonEventCode::captureCompleteRecInSdram), {0}});
    } else {
        records.append(Record{eventCaptureComplete, {0}});
    }
    // Comes before the announcement so that a host reacting to the event at once finds an image
    // under the handle. With a NEF and a JPEG in an empty queue, the NEF is shown and the JPEG
    // waits until the NEF is freed.
    if (first) showOldestSdramImage(camera);
    announce(camera, records);
}

// Queues the records before pushing them, so that a host which polls as soon as the interrupt
// event arrives finds the record there. The push is done without the lock. Pushing takes nothing
// off the queue; a GetEvent or GetEventEx does that.
void NikonDialect::announce(VirtualCamera& camera, const QList<Record>& records)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending += records;
    }
    if (!m_options.pushesEvents) return;
    for (const Record& record : records) camera.postEvent(record.code, record.params);
}

// Sets the value as the body itself would, so read-only properties can be changed too. Neither
// type, choices nor range is checked here, so the caller must pass a value of the property's own
// type. An unknown code changes nothing and sends no event.
void NikonDialect::changeProperty(quint16 code, PTPValue value)
{
    auto camera = m_camera.lock();
    if (!camera) return;
    {
        std::lock_guard lock(m_mutex);
        // Tested first because operator[] below would add a property for an unknown code.
        if (!m_properties.contains(code)) return;
        m_properties[code].current = std::move(value);
    }
    announce(*camera, {{event(NikonEventCode::devicePropChanged), {code}}});
}

void NikonDialect::queueEvent(quint16 code, std::vector<quint32> parameters)
{
    auto camera = m_camera.lock();
    if (!camera) return;
    announce(*camera, {{code, std::move(parameters)}});
}

bool NikonDialect::isInLiveView() const
{
    std::lock_guard lock(m_mutex);
    return m_liveView;
}

// Makes the object under the SDRAM handle match the front of the queue. The old object is removed
// in every case, so with an empty queue the handle ceases to exist. To be called without the lock,
// after any change of the front.
void NikonDialect::showOldestSdramImage(VirtualCamera& camera)
{
    std::optional<SdramImage> oldest;
    {
        std::lock_guard lock(m_mutex);
        if (!m_sdram.empty()) oldest = m_sdram.front();
    }
    camera.removeObject(NikonCapture::sdramHandle);
    if (!oldest) return;
    SimObject image;
    image.handle = NikonCapture::sdramHandle;
    image.storageID = sdramStorage;
    image.parent = 0;
    image.format = oldest->format;
    image.filename = oldest->filename;
    // A fixed time, equal to the starting value of the dateTime property, so the reported capture
    // date is the same on each run.
    image.captureDate = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
    image.content = oldest->content;
    camera.addObject(std::move(image));
}

// Drops the front image and moves the next one under the same handle. After a NEF + JPEG shot the
// host therefore deletes the same handle twice, first for the NEF and then for the JPEG.
void NikonDialect::freeOldestSdramImage(VirtualCamera& camera)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_sdram.empty()) m_sdram.pop_front();
    }
    showOldestSdramImage(camera);
}

// --- operations --------------------------------------------------------------------------------

OperationReply NikonDialect::release(VirtualCamera& camera, const OperationRequest& request)
{
    // What the two SDRAM operations use; only the operations that follow RecordingMedia replace
    // these values below.
    bool intoSDRAM = true;
    bool ontoCard = false;
    {
        std::lock_guard lock(m_mutex);
        // Logged before any check, so releases() also lists the requests that are refused.
        m_releases.append(request.parameters);
        const bool followsMedia = request.opcode == op(NikonOpCode::initiateCaptureRecInMedia)
            || request.opcode == KivoPTPKit::PTPOpcode::initiateCapture;
        if (followsMedia) {
            if (request.opcode == op(NikonOpCode::initiateCaptureRecInMedia) && request.parameters.size() >= 2) {
                if (m_options.refusesTwoParamRelease) return OperationReply::error(Code::parameterNotSupported);
                if (request.param(1) > NikonCapture::toCardAndSDRAM) return OperationReply::error(Code::invalidParameter);
                if (request.param(1) == NikonCapture::toCardAndSDRAM && m_options.refusesCardAndSDRAMDestination)
                    return OperationReply::error(Code::parameterNotSupported);
            }
            const quint32 media = m_properties.value(NikonProp::recordingMedia).current.asUInt32().value_or(0);
            intoSDRAM = media != 0;
            ontoCard = media != 1;
        }
        // Reached only by requests whose parameters were accepted, so one refused above leaves the
        // scripted answers for the next release.
        if (!m_releaseAnswers.empty()) {
            const quint16 answer = m_releaseAnswers.front();
            m_releaseAnswers.pop_front();
            if (answer != Code::ok) return OperationReply::error(answer);
        }
    }
    shoot(camera, intoSDRAM, ontoCard);
    return OperationReply::ok();
}

// Each handler that captures `self` holds the dialect strongly, which keeps it alive even when the
// caller of install() drops the returned pointer.
void NikonDialect::registerOperations(VirtualCamera& camera)
{
    auto self = shared_from_this();
    auto ok = [](VirtualCamera&, const OperationRequest&) { return OperationReply::ok(); };
    auto shutter = [self](VirtualCamera& cam, const OperationRequest& r) { return self->release(cam, r); };

    // The three Nikon releases and the standard InitiateCapture share one handler; release() tells
    // them apart by opcode.
    camera.registerOperation(op(NikonOpCode::initiateCaptureRecInMedia), shutter);
    camera.registerOperation(op(NikonOpCode::initiateCaptureRecInSdram), shutter);
    camera.registerOperation(op(NikonOpCode::afCaptureSDRAM), shutter);
    camera.registerOperation(op(NikonOpCode::afDrive), ok);
    camera.registerOperation(op(NikonOpCode::deviceReady), [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        if (self->m_readyAnswers.empty()) return OperationReply::ok();
        const quint16 answer = self->m_readyAnswers.front();
        self->m_readyAnswers.pop_front();
        return OperationReply::error(answer);
    });
    camera.registerOperation(op(NikonOpCode::changeCameraMode), [self](VirtualCamera&, const OperationRequest& r) {
        std::lock_guard lock(self->m_mutex);
        // Only recorded for cameraMode(); releases and property writes here do not depend on it.
        self->m_cameraMode = r.param(0);
        return OperationReply::ok();
    });
    camera.registerOperation(op(NikonOpCode::getEvent), [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        KivoPTPKit::PTPEncoder e;
        // The count has to be written before the exchange below empties the queue. Both steps
        // happen under one lock, so no record can slip in between and make the count wrong.
        e.writeUInt16(quint16(self->m_pending.size()));
        for (const auto& record : std::exchange(self->m_pending, {})) {
            e.writeUInt16(record.code);
            // The record has room for exactly one parameter: one queued with {5, 7} sends 5, one
            // with none sends 0.
            e.writeUInt32(record.params.empty() ? 0 : record.params.front());
        }
        return OperationReply::withData(e.takeData());
    });
    camera.registerOperation(op(NikonOpCode::getEventEx), [self](VirtualCamera&, const OperationRequest&) {
        std::lock_guard lock(self->m_mutex);
        KivoPTPKit::PTPEncoder e;
        e.writeUInt16(quint16(self->m_pending.size()));
        // Takes the same queue as GetEvent, so a record read by one is gone for the other. Here a
        // count precedes the parameters: {5, 7} goes out as the code, 2, 5, 7.
        for (const auto& record : std::exchange(self->m_pending, {})) {
            e.writeUInt16(record.code);
            e.writeUInt16(quint16(record.params.size()));
            for (quint32 param : record.params) e.writeUInt32(param);
        }
        return OperationReply::withData(e.takeData());
    });
    camera.registerOperation(KivoPTPKit::PTPOpcode::initiateCapture, shutter);
    camera.registerOperation(op(NikonOpCode::terminateCapture), ok);
    auto liveView = [self](VirtualCamera&, const OperationRequest& r) {
        std::lock_guard lock(self->m_mutex);
        // One handler serves both operations, and the opcode decides the state. Starting twice or
        // ending when off simply leaves the flag as it is.
        self->m_liveView = r.opcode == op(NikonOpCode::startLiveView);
        return OperationReply::ok();
    };
    camera.registerOperation(op(NikonOpCode::startLiveView), liveView);
    camera.registerOperation(op(NikonOpCode::endLiveView), liveView);
    camera.registerOperation(op(NikonOpCode::delImageSDRAM), [self](VirtualCamera& cam, const OperationRequest& r) {
        // Only the fixed handle is accepted, and only while an image is shown under it; with an
        // empty queue the host gets Invalid ObjectHandle. This path ignores refusesDeleteObject,
        // so it still frees images when DeleteObject is refused.
        if (r.param(0) != NikonCapture::sdramHandle || !cam.object(NikonCapture::sdramHandle))
            return OperationReply::error(Code::invalidObjectHandle);
        self->freeOldestSdramImage(cam);
        return OperationReply::ok();
    });
    camera.registerOperation(KivoPTPKit::PTPOpcode::deleteObject, [self](VirtualCamera& cam, const OperationRequest& r) {
        // Applies to every handle, card files included.
        if (self->m_options.refusesDeleteObject) return OperationReply::error(Code::invalidObjectHandle);
        const auto object = cam.object(r.param(0));
        if (!object) return OperationReply::error(Code::invalidObjectHandle);
        if (object->writeProtected) return OperationReply::error(Code::objectWriteProtected);
        // The SDRAM image must leave through the queue. Removing only the camera object would
        // leave the image at the front of m_sdram, and the images behind it would not move up.
        if (r.param(0) == NikonCapture::sdramHandle) self->freeOldestSdramImage(cam);
        else cam.removeObject(r.param(0));
        return OperationReply::ok();
    });
    camera.registerOperation(op(NikonOpCode::getVendorPropCodes), [](VirtualCamera&, const OperationRequest&) {
        KivoPTPKit::PTPEncoder e;
        // A PTP array: a 32-bit count, then that many 16-bit codes. The count must be kept in step
        // with the lines below. These are the two properties that makeNikonBody() leaves out of
        // the device info list.
        e.writeUInt32(2);
        e.writeUInt16(NikonProp::recordingMedia);
        e.writeUInt16(NikonProp::liveViewProhibit);
        return OperationReply::withData(e.takeData());
    });
}

void NikonDialect::registerProperties(VirtualCamera& camera)
{
    auto self = shared_from_this();
    namespace Std = KivoPTPKit::PTPOpcode;
    // Writes the standard PTP property description, whose field order is fixed. The form flag
    // tells the host what follows: 1 for minimum, maximum and step, 2 for a counted list, 0 for
    // nothing. Values are encoded in the property's own type, since the host sizes them by the
    // type code sent before.
    camera.registerOperation(Std::getDevicePropDesc, [self](VirtualCamera&, const OperationRequest& r) {
        const auto p = self->property(quint16(r.param(0)));
        if (!p) return OperationReply::error(Code::devicePropNotSupported);
        KivoPTPKit::PTPEncoder e;
        e.writeUInt16(quint16(r.param(0)));
        e.writeUInt16(KivoPTPKit::rawValue(p->type));
        e.writeUInt8(p->writable ? 1 : 0);
        e.writeValue(p->current); // factory default: the value the body started with
        e.writeValue(p->current);
        if (p->range) {
            e.writeUInt8(1);
            for (qint64 bound : *p->range) e.writeValue(ofType(p->type, bound));
        } else if (!p->choices.isEmpty()) {
            e.writeUInt8(2);
            e.writeUInt16(quint16(p->choices.size()));
            for (const auto& choice : p->choices) e.writeValue(choice);
        } else {
            e.writeUInt8(0);
        }
        return OperationReply::withData(e.takeData());
    });
    camera.registerOperation(Std::getDevicePropValue, [self](VirtualCamera&, const OperationRequest& r) {
        const auto p = self->property(quint16(r.param(0)));
        if (!p) return OperationReply::error(Code::devicePropNotSupported);
        KivoPTPKit::PTPEncoder e;
        e.writeValue(p->current);
        return OperationReply::withData(e.takeData());
    });
    camera.registerOperation(
        Std::setDevicePropValue,
        [self](VirtualCamera&, const OperationRequest& r) {
            // Held from lookup to assignment, since `p` refers into the shared map.
            std::lock_guard lock(self->m_mutex);
            const quint16 code = quint16(r.param(0));
            if (!self->m_properties.contains(code)) return OperationReply::error(Code::devicePropNotSupported);
            Property& p = self->m_properties[code];
            if (!p.writable) return OperationReply::error(KivoPTPKit::NikonResponseCode::setPropertyNotSupported);
            const QByteArray data = r.data.value_or(QByteArray());
            KivoPTPKit::PTPDecoder decoder(data);
            const auto value = decoder.readValue(p.type);
            // The data must hold exactly one value of the property's type; bytes left over, as
            // when a uint32 is sent for a uint16 property, are refused.
            if (!value || !decoder.isAtEnd()) return OperationReply::error(Code::invalidParameter);
            if (!p.choices.isEmpty() && !p.choices.contains(*value)) return OperationReply::error(Code::invalidParameter);
            if (p.range) {
                const auto v = signedReading(*value);
                // Only the two ends are checked, not the step. Counted from -5000 by 333 the
                // exposure bias would reach -5 and then 328, so a strict step check would refuse
                // its own starting value 0.
                if (!v || *v < (*p.range)[0] || *v > (*p.range)[1]) return OperationReply::error(Code::invalidParameter);
            }
            // Unlike changeProperty(), a host write queues no DevicePropChanged event. A new
            // RecordingMedia or CompressionSetting takes effect with the next shot.
            p.current = *value;
            return OperationReply::ok();
        },
        VirtualCamera::DataOut::expected);
}

// Storages and photos are in place before the dialect is installed, and the installation adds no
// event records of its own.
std::shared_ptr<VirtualCamera> makeNikonBody(NikonDialect::Options options, std::shared_ptr<NikonDialect>* dialect)
{
    // The generic Nikon body's identity, with the dialect's events and properties.
    VirtualCamera::Identity id = makeGenericBody(QStringLiteral("nikon"))->identity();
    id.deviceVersion = QStringLiteral("V1.00");
    // Events are added to the generic body's list, while the property list below replaces the
    // generic one. Each property named there is in the dialect's table, so the host can describe
    // and read it.
    id.eventsSupported += {0x4006, 0x400D, 0xC101, 0xC102};
    id.devicePropertiesSupported = {NikonProp::batteryLevel, NikonProp::imageSize, NikonProp::compressionSetting,
                                    NikonProp::whiteBalance, NikonProp::fNumber, NikonProp::exposureTime,
                                    NikonProp::exposureIndex, NikonProp::exposureBias, NikonProp::dateTime};
    auto camera = VirtualCamera::create(id);
    SimStorage card;
    card.storageID = card1;
    card.volumeLabel = QStringLiteral("NIKON Z 8");
    camera->addStorage(card);
    SimStorage empty;
    empty.storageID = emptySlot2;
    // With no capacity, no free space and no texts, the slot is listed as a storage but offers no
    // room.
    empty.maxCapacity = 0;
    empty.freeSpaceInBytes = 0;
    empty.freeSpaceInImages = 0;
    empty.description.clear();
    empty.volumeLabel.clear();
    camera->addStorage(empty);
    camera->fillCard(3, 1 << 20);
    auto installed = NikonDialect::install(*camera, options);
    // A caller that passes no pointer loses nothing but access for scripting: the handlers
    // registered on the camera keep the dialect alive.
    if (dialect) *dialect = std::move(installed);
    return camera;
}

// The lambda supplies the default arguments, so a body made by this name has the default options
// and its dialect is not handed out.
KIVO_SIM_REGISTER_BODY("nikon", [] { return makeNikonBody(); });

} // namespace KivoCameraSim
