/*
 * Turns raw PTP replies about a Sony card into records, tallies and report text, and passes
 * progress lines to the log and to one installed listener. An object dataset goes through parse()
 * into a SonyCardObject; a list of those goes through tally(), which counts them by kind and picks
 * the newest, and the text functions word the results. The date-folder listing has its own reader,
 * propListNames(). The parsing and tallying share no state between calls; the listener is shared,
 * so it is kept behind a mutex.
 */
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "KivoCore/ByteCount.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "PTPWire/PTPDecoder.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QTimeZone>

namespace KivoPTPKit {

// --- SonyContentsTransfer --------------------------------------------------------------------

QString SonyContentsTransfer::eventName(quint16 code)
{
    switch (code) {
    case 0x4002: return QStringLiteral("ObjectAdded");
    case 0x4003: return QStringLiteral("ObjectRemoved");
    case 0x4004: return QStringLiteral("StoreAdded");
    case 0x4005: return QStringLiteral("StoreRemoved");
    case 0x400A: return QStringLiteral("StoreFull");
    case 0x400C: return QStringLiteral("StorageInfoChanged");
    case 0xC201: return QStringLiteral("Sony ObjectAdded");
    case 0xC203: return QStringLiteral("Sony PropertyChanged");
    default: return QStringLiteral("event");
    }
}

std::optional<SonyContentsTransfer::PropListNames> SonyContentsTransfer::propListNames(const QByteArray& data,
                                                                                      quint16 property)
{
    // The PTP data type code of a string. An element of another type ends the loop, because its
    // value is not stepped over and the start of the next element would be unknown.
    constexpr quint16 stringType = 0xFFFF;
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    if (!count) return std::nullopt;
    PropListNames out;
    // Clamped because the count on the wire is an unsigned 32-bit number and the field is an int:
    // 0xFFFFFFFF is kept as 2147483647. This is the declared count, so it can be larger than the
    // number of names.
    out.count = int(std::min<quint32>(*count, quint32(INT_MAX)));
    // Each element: handle, property code, data type, value. The declared count is the body's
    // word; the elements are read only as far as the reply holds them.
    for (quint32 i = 0; i < *count; ++i) {
        const auto handle = decoder.readUInt32();
        const auto code = decoder.readUInt16();
        const auto type = decoder.readUInt16();
        if (!handle || !code || !type || *type != stringType) break;
        // Read before the property code is compared, so that an element carrying another property
        // is still stepped over.
        const auto value = decoder.readString();
        if (!value) break;
        if (*code == property) out.names.append(*value);
    }
    return out;
}

// --- SonyCardObject --------------------------------------------------------------------------

std::optional<SonyCardObject> SonyCardObject::parse(const QByteArray& data, quint32 handle)
{
    PTPDecoder decoder(data);
    const auto storageID = decoder.readUInt32();
    const auto format = decoder.readUInt16();
    const auto protection = decoder.readUInt16();
    const auto size = decoder.readUInt32();
    const auto thumbFormat = decoder.readUInt16();
    const auto thumbSize = decoder.readUInt32();
    if (!storageID || !format || !protection || !size || !thumbFormat || !thumbSize) return std::nullopt;
    // Thumbnail and image sizes, bit depth, parent; association type and description; sequence.
    decoder.skip(6 * 4 + 2 + 2 * 4);
    SonyCardObject object;
    object.handle = handle;
    object.storageID = *storageID;
    object.format = *format;
    object.size = *size;
    object.thumbFormat = *thumbFormat;
    object.thumbSize = *thumbSize;
    // A missing string becomes an empty one and not a failure, since the numeric fields above are
    // enough for a record.
    object.filename = decoder.readString().value_or(QString());
    object.captureDateText = decoder.readString().value_or(QString());
    return object;
}

std::optional<QDateTime> SonyCardObject::captureDate() const
{
    // Date, "T" and time take 8 + 1 + 6 = 15 characters. Whatever follows is cut off, so
    // "20240131T101500.0" is read as "20240131T101500".
    if (captureDateText.size() < 15) return std::nullopt;
    return SonyClock::wallTime(captureDateText.left(15), QTimeZone::systemTimeZone());
}

QString SonyCardObject::kindLabel(quint16 format, const QString& filename)
{
    // Folders are told by the format alone, before the filename is looked at, so a folder named
    // like a picture is still a folder.
    if (format == SonyContentsTransfer::associationFormat) return QStringLiteral("folder");
    switch (SonyFileKind::of(format, filename).kind) {
    case SonyFileKind::Kind::jpeg: return QStringLiteral("JPEG");
    case SonyFileKind::Kind::heif: return QStringLiteral("HEIF");
    case SonyFileKind::Kind::raw: return QStringLiteral("RAW");
    case SonyFileKind::Kind::other: break;
    }
    return QStringLiteral("other");
}

// --- SonyCardContents ------------------------------------------------------------------------

namespace {
// Later capture time when both have one and they differ; otherwise the larger handle.
bool newer(const SonyCardObject& a, const SonyCardObject& b)
{
    const auto da = a.captureDate();
    const auto db = b.captureDate();
    if (da && db && *da != *db) return *da > *db;
    return a.handle > b.handle;
}
} // namespace

void SonyCardContents::tally(const QList<SonyCardObject>& objects)
{
    examined = int(objects.size());
    // Old results go first, so that a repeated tally does not add to earlier counts and an empty
    // list leaves newest unset.
    counts.clear();
    newest.reset();
    for (const SonyCardObject& object : objects) {
        ++counts[object.kindLabel()];
        // Folders are counted above but can't become the newest object.
        if (object.format == SonyContentsTransfer::associationFormat) continue;
        if (!newest || newer(object, *newest)) newest = object;
    }
}

QString SonyCardContents::countsText(const QMap<QString, int>& counts)
{
    QStringList parts;
    // QMap would give the labels in alphabetical order, so this list sets the order instead. A key
    // that is not in the list is not shown, so the list has to cover the labels that kindLabel()
    // returns.
    for (const char* label : {"JPEG", "HEIF", "RAW", "other", "folder"}) {
        const auto it = counts.constFind(QString::fromLatin1(label));
        if (it != counts.cend()) parts << QString::fromLatin1(label) + QLatin1Char(' ') + grouped(*it);
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(" \u00B7 "));
}

QString SonyCardContents::grouped(int value)
{
    const QString text = QLocale::system().toString(value);
    return text.isEmpty() ? QString::number(value) : text;
}

QString SonyCardContents::capacityText(const PTPStorageInfo& info)
{
    using namespace KivoCore::ByteCount;
    return figure(info.maxCapacity, Unit::gigabyte) + QStringLiteral(" GB card, ") + figure(info.freeSpaceBytes, Unit::gigabyte) +
           QStringLiteral(" GB free");
}

// --- SonyTransferLog -------------------------------------------------------------------------

namespace {
// Function-local statics are built on first use, and the language makes that construction
// thread-safe, so the mutex and the listener do not depend on the order in which globals are
// initialised.
QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}
// Hands out a bare reference: read or replace the listener only while holding sinkMutex().
SonyTransferLog::Sink& sinkSlot()
{
    static SonyTransferLog::Sink sink;
    return sink;
}
} // namespace

void SonyTransferLog::emitLine(const QString& line)
{
    KivoLog::Log::shared().info(QStringLiteral("sony.transfer"), line);
    Sink sink;
    {
        // The lock covers just the copy. The queued call then owns its own function, so a line
        // posted before setSink() replaces the listener still goes to the old one.
        QMutexLocker lock(&sinkMutex());
        sink = sinkSlot();
    }
    QCoreApplication* app = QCoreApplication::instance();
    // With no listener or no application object there is nowhere to post to; the line is already
    // in the log by now.
    if (!sink || !app) return;
    // Queued calls to one receiver run in the order they were posted: lines arrive in emit order.
    QMetaObject::invokeMethod(app, [sink = std::move(sink), line] { sink(line); }, Qt::QueuedConnection);
}

void SonyTransferLog::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    sinkSlot() = std::move(sink);
}

} // namespace KivoPTPKit
