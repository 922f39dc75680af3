#include "tools/ptp-camera-sim/SonyDialect.h"

#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"

#include <QLocale>
#include <QSet>

namespace KivoCameraSim {

using namespace KivoPTPKit;

namespace {

namespace Op {
constexpr quint16 getObject = 0x1009;
} // namespace Op

constexpr qsizetype getSetByte = 4;
constexpr qsizetype enabledByte = 5;
// Controls the body lists after its properties in the vendor information.
const QList<quint16> controls{0xD2C1, 0xD2C2, 0xD2C3, 0xD2C4, 0xD2C7, 0xD2C8, 0xD2C9, 0xD2D1};

// The form with its first list only: how bodies before protocol 3.00 send an enumeration.
QByteArray withFirstListOnly(const QByteArray& form, PTPDataType type)
{
    PTPDecoder decoder(form);
    if (decoder.readUInt8() != quint8(2)) return form;
    const auto count = decoder.readUInt16();
    for (quint16 i = 0; count && i < *count; ++i)
        if (!decoder.readValue(type)) return form;
    return form.left(decoder.offset());
}

// The compression setting as 2.00 bodies list it (the ILCE-6000's record, byte for byte):
// UINT8, settable and enabled, default Standard (2), current Fine (3), choices Standard, Fine,
// RAW (0x10) and RAW+JPEG (0x13). A newer body lists it no more; it answers a host that speaks
// 2.00 with it, since such hosts read and write it before every shot, and its shots follow it.
const QByteArray compressionSetting2_00 = QByteArray::fromHex("045002000101020302040002031013");
constexpr quint16 compressionSettingCode = 0x5004;
// The file type (0xD253) each compression setting gives: RAW, RAW + JPEG, else JPEG.
quint8 fileTypeOfCompression(quint32 compression)
{
    return compression == 0x10 ? 1 : compression == 0x13 ? 2 : 3;
}

// Bytes of one value of a fixed-size integer type; 0 for strings and arrays.
int fixedValueSize(quint16 type)
{
    if (type < 0x0001 || type > 0x000A) return 0;
    return 1 << ((type - 1) / 2);
}

// An enumeration form cut to its first list, for values of `size` bytes.
QByteArray firstListOnly(const QByteArray& form, int size)
{
    if (form.size() < 3 || form.at(0) != char(2)) return form;
    const int count = quint8(form.at(1)) | (quint8(form.at(2)) << 8);
    return form.left(3 + qsizetype(count) * size);
}

QByteArray encoded(const PTPValue& value)
{
    PTPEncoder e;
    e.writeValue(value);
    return e.takeData();
}

// The values of an enumeration's first list, the ones a host may set (the newer layout's second
// list names the values the body may report); none for any other form.
QList<PTPValue> settableValues(const QByteArray& form, PTPDataType type)
{
    PTPDecoder decoder(form);
    if (decoder.readUInt8() != quint8(2)) return {};
    const auto count = decoder.readUInt16();
    QList<PTPValue> values;
    for (quint16 i = 0; count && i < *count; ++i) {
        auto value = decoder.readValue(type);
        if (!value) break;
        values.append(std::move(*value));
    }
    return values;
}

// A little-endian integer of `size` bytes (8 at most) at `at`, mapped so that comparing the
// results as unsigned numbers orders them as the type does: a signed type's values move up by
// half the 64-bit range, the smallest first. Differences between two such values are kept.
quint64 orderedInteger(const QByteArray& bytes, qsizetype at, int size, bool isSigned)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | quint8(bytes.at(at + i));
    if (!isSigned) return v;
    const int bits = size * 8;
    if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~quint64(0) << bits;
    return v ^ (quint64(1) << 63);
}

// Whether the form a property was listed with allows `value`, the bytes of one value of its
// fixed-size integer type: a range holds it (from the minimum in whole steps up to the maximum),
// an enumeration has it in its first list, the one listing what a host may set. Other forms and
// types (none, strings, 128-bit numbers) set no bound here.
bool formAllows(const QByteArray& form, quint16 type, const QByteArray& value)
{
    const int size = fixedValueSize(type);
    if (size == 0 || size > 8 || value.size() != size || form.isEmpty()) return true;
    if (form.at(0) == char(1) && form.size() >= 1 + 3 * size) {
        const bool isSigned = type % 2 == 1; // the odd integer types are the signed ones
        const quint64 v = orderedInteger(value, 0, size, isSigned);
        const quint64 min = orderedInteger(form, 1, size, isSigned);
        const quint64 max = orderedInteger(form, 1 + size, size, isSigned);
        const quint64 step = orderedInteger(form, 1 + 2 * size, size, false);
        return v >= min && v <= max && (step == 0 || (v - min) % step == 0);
    }
    if (form.at(0) == char(2) && form.size() >= 3) {
        const int count = quint8(form.at(1)) | (quint8(form.at(2)) << 8);
        for (int i = 0; i < count && 3 + qsizetype(i + 1) * size <= form.size(); ++i)
            if (form.mid(3 + qsizetype(i) * size, size) == value) return true;
        return false;
    }
    return true;
}

} // namespace

SonyDialect::SonyDialect(Options options) : m_options(options), m_activeVersion(options.protocolVersion)
{
    seed(a7SIIIPropertyList());
    followHostVersion();
    countWaitingImages(); // none at the start
}

void SonyDialect::seed(const QByteArray& list)
{
    const auto first = SonyPropDesc::parseAllDetailed(list);
    QSet<quint16> codes(first.skippedCodes.cbegin(), first.skippedCodes.cend());
    for (auto it = first.props.cbegin(); it != first.props.cend(); ++it) codes.insert(it.key());
    const auto dump = SonyPropDesc::parseAllDetailed(list, codes);
    for (auto it = dump.raw.cbegin(); it != dump.raw.cend(); ++it) {
        const QByteArray& raw = *it;
        Property p;
        p.code = it.key();
        p.head = raw.left(6);
        p.dataType = quint16(quint8(raw.at(2)) | (quint8(raw.at(3)) << 8));
        const auto desc = dump.props.constFind(p.code);
        if (desc == dump.props.cend()) {
            // A type the reader walks over: sent back as it came, with its enumeration cut to
            // the first list for an older host when its values have a fixed size.
            const int size = fixedValueSize(p.dataType);
            if (size > 0 && raw.size() >= 6 + 2 * size) {
                p.defaultValue = raw.mid(6, size);
                p.currentBytes = raw.mid(6 + size, size);
                p.form = raw.mid(6 + 2 * size);
                p.olderForm = firstListOnly(p.form, size);
            } else {
                p.currentBytes = raw.mid(6);
            }
            m_properties.insert(p.code, p);
            continue;
        }
        PTPDecoder decoder(raw);
        decoder.skip(6);
        qsizetype at = decoder.offset();
        decoder.readValue(desc->dataType);
        p.defaultValue = raw.mid(at, decoder.offset() - at);
        at = decoder.offset();
        decoder.readValue(desc->dataType);
        p.currentBytes = raw.mid(at, decoder.offset() - at);
        p.current = desc->current;
        p.form = raw.mid(decoder.offset());
        p.olderForm = withFirstListOnly(p.form, desc->dataType);
        p.settable = settableValues(p.form, desc->dataType);
        m_properties.insert(p.code, p);
    }
}

std::shared_ptr<SonyDialect> SonyDialect::install(VirtualCamera& camera, Options options)
{
    std::shared_ptr<SonyDialect> dialect(new SonyDialect(options));
    dialect->registerOperations(camera);
    return dialect;
}

void SonyDialect::setCurrent(Property& p, PTPValue value)
{
    p.currentBytes = encoded(value);
    p.current = std::move(value);
}

QList<quint32> SonyDialect::connectPhases() const
{
    return locked([this] { return m_connectPhases; });
}

std::optional<PTPValue> SonyDialect::propertyValue(quint16 code) const
{
    return locked([&]() -> std::optional<PTPValue> {
        const auto it = m_properties.constFind(code);
        return it == m_properties.cend() ? std::nullopt : it->current;
    });
}

void SonyDialect::setEnabled(quint16 code, quint8 enabled)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_properties.find(code); it != m_properties.end()) it->head[enabledByte] = char(enabled);
}

bool SonyDialect::halfPressed() const
{
    return locked([this] { return m_halfPressed; });
}

void SonyDialect::setPropertyValue(quint16 code, PTPValue value)
{
    if (auto it = m_properties.find(code); it != m_properties.end()) setCurrent(*it, std::move(value));
}

std::optional<quint32> SonyDialect::currentUInt32(quint16 code) const
{
    const auto it = m_properties.constFind(code);
    return it == m_properties.cend() || !it->current ? std::nullopt : it->current->asUInt32();
}

void SonyDialect::setSlot(int slot, std::optional<quint8> status, quint8 enabled, std::optional<quint32> shotsLeft)
{
    const quint16 statusCode = slot == 2 ? SonyPropCode::mediaSlot2Status : SonyPropCode::mediaSlot1Status;
    const quint16 shotsCode = slot == 2 ? SonyPropCode::mediaSlot2RemainingShots : SonyPropCode::mediaSlot1RemainingShots;
    std::lock_guard lock(m_mutex);
    if (!status) {
        m_properties.remove(statusCode);
        m_properties.remove(shotsCode);
        return;
    }
    if (auto it = m_properties.find(statusCode); it != m_properties.end()) {
        it->head[enabledByte] = char(enabled);
        setCurrent(*it, PTPValue::fromUInt8(*status));
    }
    if (auto it = m_properties.find(shotsCode); it != m_properties.end()) {
        it->head[enabledByte] = char(enabled);
        setCurrent(*it, PTPValue::fromUInt32(shotsLeft.value_or(0)));
    }
}

int SonyDialect::cardWrites() const
{
    return locked([this] { return m_cardWrites; });
}

void SonyDialect::setBufferStuck(bool stuck)
{
    std::lock_guard lock(m_mutex);
    m_bufferStuck = stuck;
}

void SonyDialect::setStepStride(quint16 code, int stride)
{
    std::lock_guard lock(m_mutex);
    m_strides.insert(code, stride);
}

void SonyDialect::setImageBytes(QByteArray bytes)
{
    std::lock_guard lock(m_mutex);
    m_imageBytes = std::move(bytes);
}

void SonyDialect::removeProperty(quint16 code)
{
    std::lock_guard lock(m_mutex);
    m_properties.remove(code);
}

void SonyDialect::setNextImageShortBy(quint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_nextShortBy = bytes;
}

void SonyDialect::setValue(quint16 code, PTPValue value)
{
    std::lock_guard lock(m_mutex);
    setPropertyValue(code, std::move(value));
}

void SonyDialect::setIgnoresWrites(quint16 code, bool ignores)
{
    std::lock_guard lock(m_mutex);
    if (ignores)
        m_ignoredWrites.insert(code);
    else
        m_ignoredWrites.remove(code);
}

void SonyDialect::pressShutterButton(VirtualCamera& camera) { capture(camera); }

// The file types follow the JPEG/HEIF switch: RAW, RAW + JPEG, JPEG or RAW, RAW + HEIF, HEIF.
void SonyDialect::followFamily(quint32 family)
{
    auto it = m_properties.find(SonyPropCode::fileType);
    if (it == m_properties.end() || !it->current) return;
    const bool heif = family != 1;
    const QList<quint8> values = heif ? QList<quint8>{1, 4, 5} : QList<quint8>{1, 2, 3};
    it->settable.clear();
    PTPEncoder list;
    list.writeUInt16(quint16(values.size()));
    for (quint8 v : values) {
        list.writeUInt8(v);
        it->settable.append(PTPValue::fromUInt8(v));
    }
    const QByteArray one = list.takeData();
    it->form = QByteArray(1, char(2)) + one + one;
    it->olderForm = QByteArray(1, char(2)) + one;
    const quint32 current = it->current->asUInt32().value_or(3);
    static const QMap<quint32, quint32> toHeif{{2, 4}, {3, 5}}, toJpeg{{4, 2}, {5, 3}};
    setCurrent(*it, PTPValue::fromUInt8(quint8((heif ? toHeif : toJpeg).value(current, current))));
}

bool SonyDialect::writesToCard() const
{
    const auto destination = currentUInt32(SonyPropCode::stillImageStoreDestination);
    if (destination != 0x11u && destination != 0x10u) return false;
    const auto it = m_properties.constFind(SonyPropCode::mediaSlot1Status);
    return it != m_properties.cend() && it->head.at(enabledByte) == 1 && currentUInt32(SonyPropCode::mediaSlot1Status) == 0u
           && currentUInt32(SonyPropCode::mediaSlot1RemainingShots).value_or(0) > 0;
}

QDateTime SonyDialect::cameraClock() const
{
    return locked([this] { return QDateTime::currentDateTimeUtc().addMSecs(m_clockOffsetMs); });
}

// The host's protocol version decides whether the body has the compression setting: added
// for a host below 3.00 (lock held), taken away again for a newer one.
void SonyDialect::followHostVersion()
{
    const bool wanted = m_activeVersion < SonyProtocol::v3_00;
    if (wanted == m_properties.contains(compressionSettingCode)) return;
    if (!wanted) {
        m_properties.remove(compressionSettingCode);
        return;
    }
    Property p;
    p.code = compressionSettingCode;
    p.dataType = quint16(PTPDataType::uint8);
    p.head = compressionSetting2_00.left(enabledByte + 1);
    p.defaultValue = compressionSetting2_00.mid(6, 1);
    p.form = compressionSetting2_00.mid(8);
    p.olderForm = p.form;
    for (quint8 v : {0x02, 0x03, 0x10, 0x13}) p.settable.append(PTPValue::fromUInt8(v));
    // The body's current value is what its file type makes of it.
    const quint32 fileType = currentUInt32(SonyPropCode::fileType).value_or(3);
    setCurrent(p, PTPValue::fromUInt8(fileType == 1 ? 0x10 : fileType == 2 ? 0x13 : quint8(compressionSetting2_00.at(7))));
    m_properties.insert(p.code, p);
}

QByteArray SonyDialect::propertyList() const
{
    std::lock_guard lock(m_mutex);
    const bool older = m_activeVersion < SonyProtocol::v3_00;
    PTPEncoder e;
    e.writeUInt32(quint32(m_properties.size()));
    e.writeUInt32(0);
    for (const auto& p : m_properties) {
        e.writeData(p.head);
        e.writeData(p.defaultValue);
        e.writeData(p.currentBytes);
        e.writeData(older ? p.olderForm : p.form);
    }
    return e.takeData();
}

QByteArray SonyDialect::vendorInformation() const
{
    std::lock_guard lock(m_mutex);
    PTPEncoder e;
    e.writeUInt16(m_activeVersion);
    e.writeUInt32(quint32(m_properties.size()));
    for (quint16 code : m_properties.keys()) e.writeUInt16(code);
    e.writeUInt32(quint32(controls.size()));
    for (quint16 code : controls) e.writeUInt16(code);
    return e.takeData();
}

OperationReply SonyDialect::write(quint16 code, const QByteArray& data)
{
    if (code == SonyPropCode::dateTimeSetting) return writeClock(data);
    std::lock_guard lock(m_mutex);
    auto it = m_properties.find(code);
    if (it == m_properties.end()) return OperationReply::error(Code::devicePropNotSupported);
    if (!settableNow(*it)) return OperationReply::error(Code::accessDenied);
    if (!it->current) return writeBytes(*it, data);
    auto value = decodedWrite(*it, data);
    if (!value) return OperationReply::error(Code::invalidParameter);
    // Both layouts give a host the same range or first list, so the newer form serves either.
    if (!formAllows(it->form, it->dataType, encoded(*value))) return OperationReply::error(Code::invalidDevicePropValue);
    if (m_ignoredWrites.contains(code)) return OperationReply::ok();
    const auto raw = value->asUInt32();
    setCurrent(*it, std::move(*value));
    if (code == SonyPropCode::jpegHeifSwitch && raw) followFamily(*raw);
    if (code == compressionSettingCode && raw) setPropertyValue(SonyPropCode::fileType, PTPValue::fromUInt8(fileTypeOfCompression(*raw)));
    return OperationReply::ok();
}

// The list's own word on a property: get/set 0 means the host may only read it, and the
// enabled byte says whether it can be changed now. The standard's answer to a write of a
// property that may not be set is Access_Denied (PTP, SetDevicePropValue).
bool SonyDialect::settableNow(const Property& p)
{
    return p.head.at(getSetByte) != 0 && p.head.at(enabledByte) == 1;
}

std::optional<PTPValue> SonyDialect::decodedWrite(const Property& p, const QByteArray& data) const
{
    const auto type = PTPDataType(p.dataType);
    PTPDecoder decoder(data);
    if (auto value = decoder.readValue(type); value && decoder.isAtEnd()) return value;
    // A 3.00 session also takes a 16-bit setting sent as a 32-bit number of the same sign when
    // the number fits: hosts send the f-number (listed as UINT16) that way to these bodies.
    if (m_activeVersion < SonyProtocol::v3_00 || data.size() != 4) return std::nullopt;
    PTPDecoder wide(data);
    if (type == PTPDataType::uint16) {
        const auto n = wide.readUInt32();
        if (n && *n <= 0xFFFF) return PTPValue::fromUInt16(quint16(*n));
    } else if (type == PTPDataType::int16) {
        const auto n = wide.readValue(PTPDataType::int32);
        const auto v = n ? n->int32Value() : std::nullopt;
        if (v && *v >= -32768 && *v <= 32767) return PTPValue::fromInt16(qint16(*v));
    }
    return std::nullopt;
}

// A property of a type kept as bytes (the 64-bit ones): a value of its exact size that its
// range or first (settable) list allows.
OperationReply SonyDialect::writeBytes(Property& p, const QByteArray& data)
{
    const int size = fixedValueSize(p.dataType);
    if (size == 0) return OperationReply::error(Code::devicePropNotSupported);
    if (data.size() != size) return OperationReply::error(Code::invalidParameter);
    if (!formAllows(p.form, p.dataType, data)) return OperationReply::error(Code::invalidDevicePropValue);
    if (!m_ignoredWrites.contains(p.code)) p.currentBytes = data;
    return OperationReply::ok();
}

OperationReply SonyDialect::writeClock(const QByteArray& data)
{
    // This body takes one form only: "yyyyMMddTHHmmss.0+hhmm" as a PTP string.
    PTPDecoder decoder(data);
    const auto text = decoder.readString();
    if (!text || !decoder.isAtEnd() || text->size() != 22 || text->mid(15, 2) != QLatin1String(".0"))
        return OperationReply::error(Code::invalidParameter);
    const auto seconds = SonyClock::areaSeconds(text->mid(17));
    const QDateTime wall = QLocale::c().toDateTime(text->left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!seconds || !wall.isValid()) return OperationReply::error(Code::invalidParameter);
    const QDateTime instant(wall.date(), wall.time(), QTimeZone(*seconds));
    std::lock_guard lock(m_mutex);
    m_clockOffsetMs = QDateTime::currentDateTimeUtc().msecsTo(instant);
    return OperationReply::ok();
}

OperationReply SonyDialect::stepProperty(quint16 code, qint8 notches)
{
    std::lock_guard lock(m_mutex);
    auto it = m_properties.find(code);
    if (it == m_properties.end()) return OperationReply::error(Code::devicePropNotSupported);
    // A property the host may not set now is refused as its write is, whatever its form.
    if (!settableNow(*it)) return OperationReply::error(Code::accessDenied);
    if (!it->current || it->settable.isEmpty()) return OperationReply::error(Code::devicePropNotSupported);
    const qsizetype at = it->settable.indexOf(*it->current);
    const qsizetype moved = qsizetype(notches) * m_strides.value(code, 1);
    const qsizetype to = std::clamp<qsizetype>(std::max<qsizetype>(at, 0) + moved, 0, it->settable.size() - 1);
    setCurrent(*it, it->settable.at(to));
    return OperationReply::ok();
}

QByteArray SonyDialect::areaTimeZoneReply() const
{
    // Fixed fields: version, 2 bytes, 18-byte clock text, 6-byte area text, daylight flag.
    const QDateTime clock = cameraClock();
    QByteArray text = QLocale::c().toString(clock, QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1() + ".0";
    text.resize(18, '\0');
    QByteArray reply = QByteArray::fromHex("01000000") + text + QByteArray("+00:00");
    reply.append('\0');
    return reply;
}

void SonyDialect::registerOperations(VirtualCamera& camera)
{
    auto self = shared_from_this();
    camera.registerOperation(SonyOpCode::sdioConnect, [self](VirtualCamera&, const OperationRequest& r) {
        const quint32 phase = r.param(0);
        if (phase < 1 || phase > 3) return OperationReply::error(Code::invalidParameter);
        std::lock_guard lock(self->m_mutex);
        self->m_connectPhases.append(phase);
        // Bodies answer every phase with an 8-byte data phase of zeros before the response.
        return OperationReply::withData(QByteArray(8, '\0'));
    });
    camera.registerOperation(SonyOpCode::sdioGetExtDeviceInfo, [self](VirtualCamera&, const OperationRequest& r) {
        {
            // The host names the protocol version it speaks: the body answers in it (never
            // above its own), and its property list takes that version's layout.
            std::lock_guard lock(self->m_mutex);
            const quint32 asked = r.param(0);
            self->m_activeVersion = asked ? quint16(std::min<quint32>(asked, self->m_options.protocolVersion))
                                          : self->m_options.protocolVersion;
            self->followHostVersion();
        }
        return OperationReply::withData(self->vendorInformation());
    });
    camera.registerOperation(SonyOpCode::sdioGetAllExtDevicePropInfo, [self](VirtualCamera&, const OperationRequest&) {
        return OperationReply::withData(self->propertyList());
    });
    camera.registerOperation(
        SonyOpCode::sdioSetExtDevicePropValue,
        [self](VirtualCamera& cam, const OperationRequest& r) {
            auto reply = self->write(quint16(r.param(0)), r.data.value_or(QByteArray()));
            if (reply.code == Code::ok) cam.postEvent(SonyEventCode::devicePropChanged, {r.param(0)});
            return reply;
        },
        VirtualCamera::DataOut::expected);
    camera.registerOperation(
        SonyOpCode::sdioControlDevice,
        [self](VirtualCamera& cam, const OperationRequest& r) {
            const QByteArray data = r.data.value_or(QByteArray());
            const auto code = quint16(r.param(0));
            if (data.size() == 1) return self->stepProperty(code, qint8(data.at(0)));
            if (data.size() != 2) return OperationReply::error(Code::invalidParameter);
            const quint16 value = quint16(quint8(data.at(0)) | (quint8(data.at(1)) << 8));
            if (code == SonyPropCode::shutterHalfRelease) {
                std::lock_guard lock(self->m_mutex);
                self->m_halfPressed = value == 2;
                // Autofocus finds its subject on the half press and lets go on the release.
                if (self->currentUInt32(SonyPropCode::focusMode) != 1u)
                    self->setPropertyValue(SonyPropCode::focusFound, PTPValue::fromUInt8(value == 2 ? 2 : 1));
            } else if (code == SonyPropCode::shutterRelease && value == 2) {
                self->capture(cam);
            }
            return OperationReply::ok();
        },
        VirtualCamera::DataOut::expected);
    camera.registerOperation(Op::getObject, [self](VirtualCamera& cam, const OperationRequest& r) {
        if (r.param(0) == inMemoryHandle) return self->takeBufferedImage(cam);
        const auto obj = cam.object(r.param(0));
        if (!obj || obj->isFolder() || !obj->content) return OperationReply::error(Code::invalidObjectHandle);
        return OperationReply::withStream(obj->content, 0, obj->content->size());
    });
    registerTransferOperations(camera);
    guardTheCards(camera);
    if (m_options.offersClockRead) {
        camera.registerOperation(SonyClock::getAreaTimeZoneSetting, [self](VirtualCamera&, const OperationRequest&) {
            return OperationReply::withData(self->areaTimeZoneReply());
        });
    }
}

SonyDialect::Mode SonyDialect::mode() const
{
    return locked([this] { return m_mode; });
}

void SonyDialect::registerTransferOperations(VirtualCamera& camera)
{
    auto self = shared_from_this();
    camera.addLinkResetListener([self] {
        std::lock_guard lock(self->m_mutex);
        self->m_mode = Mode::shooting;
    });
    camera.registerOperation(KivoPTPKit::PTPOpcode::openSession, [self](VirtualCamera& cam, const OperationRequest& r) {
        if (r.param(0) == 0) return OperationReply::error(Code::invalidParameter);
        if (cam.isSessionOpen()) return OperationReply::error(Code::sessionAlreadyOpen);
        cam.setSession(r.param(0));
        std::lock_guard lock(self->m_mutex);
        self->m_mode = Mode::shooting;
        return OperationReply::ok();
    });
    camera.registerOperation(KivoPTPKit::PTPOpcode::closeSession, [self](VirtualCamera& cam, const OperationRequest&) {
        cam.setSession(std::nullopt);
        bool silent = false;
        {
            std::lock_guard lock(self->m_mutex);
            const bool shooting = self->m_mode == Mode::shooting;
            self->m_mode = shooting ? Mode::closed : Mode::shooting;
            silent = !shooting && !self->m_options.reopensAfterTransfer;
        }
        if (silent) cam.scriptSilence(KivoPTPKit::PTPOpcode::openSession, 1000);
        return OperationReply::ok();
    });
    camera.allowWithoutSession(SonyContentsTransfer::openSessionOpcode);
    camera.registerOperation(SonyContentsTransfer::openSessionOpcode, [self](VirtualCamera& cam, const OperationRequest& r) {
        if (cam.isSessionOpen()) return OperationReply::error(Code::sessionAlreadyOpen);
        if (r.param(0) != 1 || r.param(1) != 1) return OperationReply::error(Code::invalidParameter);
        cam.setSession(SonyContentsTransfer::sessionID);
        std::lock_guard lock(self->m_mutex);
        self->m_mode = Mode::transferSession;
        return OperationReply::ok();
    });
    camera.registerOperation(SonyContentsTransfer::opcode, [self](VirtualCamera&, const OperationRequest& r) {
        std::lock_guard lock(self->m_mutex);
        const bool on = r.parameters == std::vector<quint32>{1, 0};
        const bool off = r.parameters == std::vector<quint32>{0, 1};
        if (!on && !off) return OperationReply::error(Code::invalidParameter);
        if (self->m_mode == Mode::shooting || self->m_mode == Mode::closed) return OperationReply::error(Code::accessDenied);
        if (on) self->m_storageLooks = 0;
        self->m_mode = on ? Mode::contentsTransfer : Mode::leftTransfer;
        return OperationReply::ok();
    });
    camera.registerOperation(KivoPTPKit::PTPOpcode::getStorageIDs,
                             [self](VirtualCamera& cam, const OperationRequest&) { return self->storageIDs(cam); });
    camera.registerOperation(SonyContentsTransfer::getObjectPropList, [self](VirtualCamera& cam, const OperationRequest& r) {
        if (self->mode() != Mode::contentsTransfer) return OperationReply::error(Code::accessDenied);
        return folderNames(cam, r);
    });
}

bool SonyDialect::showsTheCards() const
{
    return mode() == Mode::contentsTransfer;
}

void SonyDialect::guardTheCards(VirtualCamera& camera)
{
    namespace Std = KivoPTPKit::PTPOpcode;
    auto self = shared_from_this();
    // Listings find nothing, whatever storage they name (as a body's empty listing of its card
    // in this mode shows); a storage's information is refused: none is there.
    for (quint16 code : {Std::getObjectHandles, Std::getNumObjects, Std::getStorageInfo}) {
        camera.registerOperation(code, [self, answer = camera.operation(code)](VirtualCamera& cam, const OperationRequest& r) {
            if (self->showsTheCards()) return answer(cam, r);
            if (r.opcode == Std::getStorageInfo) return OperationReply::error(Code::invalidStorageID);
            if (r.opcode == Std::getNumObjects) return OperationReply::ok({0});
            return OperationReply::withData(QByteArray(4, '\0'));
        });
    }
    // Requests that name an object: only the buffer's image is there.
    for (quint16 code : {Std::getObjectInfo, Op::getObject, Std::getPartialObject, Std::getThumb, Std::deleteObject}) {
        camera.registerOperation(code, [self, answer = camera.operation(code)](VirtualCamera& cam, const OperationRequest& r) {
            if (!self->showsTheCards() && r.param(0) != inMemoryHandle) return OperationReply::error(Code::invalidObjectHandle);
            return answer(cam, r);
        });
    }
}

OperationReply SonyDialect::storageIDs(VirtualCamera& camera)
{
    bool announce = false;
    {
        std::lock_guard lock(m_mutex);
        // PC Remote mode keeps the cards to the body.
        if (m_mode != Mode::contentsTransfer) return OperationReply::withData(QByteArray(4, '\0'));
        const int look = ++m_storageLooks;
        if (look <= m_options.emptyStorageLooks) {
            announce = look == m_options.emptyStorageLooks;
            if (!announce) return OperationReply::withData(QByteArray(4, '\0'));
        }
    }
    if (!announce) return camera.storageIDsReply();
    // The card shows up now: the body says so, and lists it from the next request on.
    for (const SimStorage& storage : camera.storages()) camera.postEvent(Code::eventStoreAdded, {storage.storageID});
    return OperationReply::withData(QByteArray(4, '\0'));
}

// 0x9805 for the folders: one element per folder, with its name as the file-name property.
OperationReply SonyDialect::folderNames(VirtualCamera& camera, const OperationRequest& request)
{
    if (request.param(1) != SonyContentsTransfer::associationFormat || request.param(2) != SonyContentsTransfer::objectFileName)
        return OperationReply::error(Code::invalidParameter);
    const QList<quint32> folders = camera.objectHandles(0xFFFFFFFF, SonyContentsTransfer::associationFormat, 0);
    PTPEncoder e;
    e.writeUInt32(quint32(folders.size()));
    for (quint32 handle : folders) {
        e.writeUInt32(handle);
        e.writeUInt16(SonyContentsTransfer::objectFileName);
        e.writeUInt16(0xFFFF);
        e.writeString(camera.object(handle).value_or(SimObject{}).filename);
    }
    return OperationReply::withData(e.takeData());
}

void SonyDialect::countWaitingImages()
{
    if (auto it = m_properties.find(SonyPropCode::objectInMemory); it != m_properties.end())
        setCurrent(*it, PTPValue::fromUInt16(quint16(SonyObject::readyThreshold + quint32(m_buffer.size()))));
}

void SonyDialect::capture(VirtualCamera& camera)
{
    const QDateTime taken = cameraClock();
    bool first = false;
    int busy = 0;
    const int number = camera.takeImageNumber();
    const std::optional<QString> nextFileName = camera.takeNextShotName();
    quint32 fileType = 3;
    QByteArray imageBytes;
    {
        std::lock_guard lock(m_mutex);
        fileType = currentUInt32(SonyPropCode::fileType).value_or(3);
        imageBytes = m_imageBytes;
    }
    // The camera is asked without the dialect's lock held: the camera holds its own lock while it
    // runs an operation that takes the dialect's (a property list read), so the other order deadlocks.
    // RAW (1), RAW + JPEG (2), JPEG (3), RAW + HEIF (4), HEIF (5): the ARW comes first, then the
    // JPEG or HEIF of the same shot, as two images in the buffer under the same file number.
    const bool arw = fileType == 1 || fileType == 2 || fileType == 4;
    const bool heif = fileType == 4 || fileType == 5;
    const bool picture = fileType != 1;
    QList<SimObject> images;
    auto image = [&](quint16 format, const QString& extension, std::shared_ptr<ObjectContent> content) {
        SimObject o;
        o.handle = inMemoryHandle;
        o.storageID = 0; // the body's buffer, not a card
        o.captureDate = taken;
        o.format = format;
        o.filename = camera.shotFileName(number, extension);
        o.content = std::move(content);
        images.append(std::move(o));
    };
    if (arw) {
        image(SonyObject::rawFormat, QStringLiteral("ARW"),
              ObjectContent::raw(camera.shotRawSize(m_options.rawSize), quint32(number) + 100000,
                                 {QStringLiteral("ARW"), camera.identity().model, taken}));
    }
    if (picture) {
        const quint64 size = camera.shotJpegSize(m_options.jpegSize);
        image(heif ? SonyObject::heifFormat : SonyObject::jpegFormat, QLatin1String(heif ? "HIF" : "JPG"),
              !imageBytes.isEmpty() ? ObjectContent::fromBytes(imageBytes)
              : heif                ? ObjectContent::heif(size, quint32(number), taken)
                                    : ObjectContent::jpeg(size, quint32(number), taken));
    }
    // A name the test asked for goes to the shot's picture (its ARW when it has none).
    if (nextFileName) images.last().filename = *nextFileName;
    {
        std::lock_guard lock(m_mutex);
        if (writesToCard()) {
            // The body writes its own copy: the slot's writing state pulses until the host fetched it.
            ++m_cardWrites;
            setPropertyValue(SonyPropCode::mediaSlot1WritingState, PTPValue::fromUInt8(2));
            setPropertyValue(SonyPropCode::mediaSlot1RemainingShots,
                             PTPValue::fromUInt32(currentUInt32(SonyPropCode::mediaSlot1RemainingShots).value_or(1) - 1));
        }
        first = m_buffer.isEmpty();
        m_buffer += images;
        countWaitingImages();
        busy = m_options.busyListReadsAfterCapture;
    }
    if (first) camera.addObject(images.first());
    if (busy > 0) camera.scriptBusy(SonyOpCode::sdioGetAllExtDevicePropInfo, busy);
    for (qsizetype i = 0; i < images.size(); ++i) camera.postEvent(SonyEventCode::objectAdded, {inMemoryHandle});
    camera.postEvent(SonyEventCode::devicePropChanged, {SonyPropCode::objectInMemory});
}

OperationReply SonyDialect::takeBufferedImage(VirtualCamera& camera)
{
    std::optional<SimObject> next;
    std::shared_ptr<ObjectContent> served;
    {
        std::lock_guard lock(m_mutex);
        if (m_buffer.isEmpty()) return OperationReply::error(Code::invalidObjectHandle);
        if (m_bufferStuck) return OperationReply::withStream(m_buffer.first().content, 0, m_buffer.first().content->size());
        served = m_buffer.takeFirst().content;
        if (!m_buffer.isEmpty()) next = m_buffer.first();
        countWaitingImages();
        setPropertyValue(SonyPropCode::mediaSlot1WritingState, PTPValue::fromUInt8(1));
    }
    camera.removeObject(inMemoryHandle);
    if (next) camera.addObject(*next);
    const quint64 cut = std::min(locked([this] { return std::exchange(m_nextShortBy, 0); }), served->size());
    return OperationReply::withStream(served, 0, served->size() - cut);
}

std::shared_ptr<VirtualCamera> makeSonyBody()
{
    VirtualCamera::Identity id;
    id.usbVendorID = 0x054C;
    id.usbProductID = 0x0D18;
    id.manufacturer = QStringLiteral("Sony Corporation");
    id.model = QStringLiteral("ILCE-7SM3");
    id.deviceVersion = QStringLiteral("3.00");
    id.serialNumber = QStringLiteral("000000000000000053494D0000000001");
    id.vendorExtensionID = 0x00000011;
    id.vendorExtensionDesc = QStringLiteral("Sony PTP Extensions");
    id.eventsSupported = {SonyEventCode::objectAdded, SonyEventCode::objectRemoved, SonyEventCode::devicePropChanged,
                          SonyEventCode::lensInformationChanged};
    id.captureFormats = {};
    id.imageFormats = {SonyObject::jpegFormat, SonyObject::rawFormat, SonyObject::heifFormat};
    id.fileNamePrefix = QStringLiteral("DSC");
    id.fileNumberDigits = 5;
    id.rawExtension = QStringLiteral("ARW");
    id.rawFormat = SonyObject::rawFormat;
    auto camera = VirtualCamera::create(id);
    // A card with a few photos: the body keeps it to itself in PC Remote mode and shows it in
    // contents-transfer mode.
    SimStorage card;
    card.volumeLabel.clear();
    camera->addStorage(card);
    SimObject dcim;
    dcim.format = Code::formatAssociation;
    dcim.filename = QStringLiteral("DCIM");
    SimObject folder = dcim;
    folder.filename = QStringLiteral("100MSDCF");
    folder.parent = camera->addObject(dcim);
    camera->addObject(folder);
    for (int i = 0; i < 3; ++i) camera->capture(2'000'000);
    while (camera->popEvent()) {} // put there before the host looked: nothing to announce
    SonyDialect::install(*camera);
    return camera;
}

KIVO_SIM_REGISTER_BODY("sony", [] { return makeSonyBody(); });

} // namespace KivoCameraSim
