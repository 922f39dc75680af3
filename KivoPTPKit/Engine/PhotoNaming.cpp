/*
 * Builds a photo's file name from a local time stamp, a tag and an ending. The tag is either the
 * object handle or the camera's own file stem, which is cleaned and shortened so that only it
 * gives way when space is tight.
 */
#include "KivoPTPKit/Engine/PhotoNaming.h"

#include "Platform/PhotoFileName.h"

namespace KivoPTPKit {

PhotoNaming PhotoNaming::canon() { return {Stamp::seconds, Tag::handle, 1, QString()}; }
PhotoNaming PhotoNaming::nikon() { return {Stamp::milliseconds, Tag::handle, 1, QString()}; }
PhotoNaming PhotoNaming::sony() { return {Stamp::milliseconds, Tag::cameraStem, 2, QStringLiteral("SONY")}; }

QString PhotoNaming::timeStamp(const QDateTime& when, Stamp stamp)
{
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date(); // QDate's fields are Gregorian
    const QTime t = local.time();
    QString text = QString::asprintf("%04d%02d%02d_%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    if (stamp == Stamp::milliseconds) text += QString::asprintf("_%03d", t.msec());
    return text;
}

namespace {
// Room for the writer's collision suffix, "_2" up to "_999".
constexpr int kCollisionSuffixBytes = 4;
} // namespace

QString PhotoNaming::fileName(const QDateTime& when, quint32 handle, const QString& cameraStem,
                              const QString& extension, const QString& mark) const
{
    const QString prefix = QStringLiteral("IMG_") + timeStamp(when, stamp) + QLatin1Char('_');
    const QString ending = mark + QLatin1Char('.') + extension;
    if (tag == Tag::handle) return prefix + QString::asprintf("%08X", handle) + ending;
    namespace Names = Platform::PhotoFileName;
    // Counted in UTF-8 bytes, not characters. With a 255-byte limit, a sony() prefix of 24 bytes
    // and ".JPG" leave 255 - 4 - 24 - 4 = 223 for the stem.
    const int room = Names::maxNameBytes - kCollisionSuffixBytes - int(prefix.toUtf8().size()) - int(ending.toUtf8().size());
    const QString stem = Names::clipped(Names::sanitizedBaseName(cameraStem), room);
    // Tested after cleaning and clipping, so a stem of which nothing is left also gets the
    // fallback.
    return prefix + (stem.isEmpty() ? stemFallback : stem) + ending;
}

} // namespace KivoPTPKit
