#include "KivoPTPKit/Engine/PhotoNaming.h"

#include "Platform/PhotoFileWriter.h"

namespace KivoPTPKit {

PhotoNaming PhotoNaming::canon() { return {Stamp::seconds, Tag::handle, 1, QString()}; }
PhotoNaming PhotoNaming::nikon() { return {Stamp::milliseconds, Tag::handle, 1, QString()}; }
PhotoNaming PhotoNaming::sony() { return {Stamp::milliseconds, Tag::cameraStem, 2, QStringLiteral("SONY")}; }

QString PhotoNaming::fileName(const QDateTime& when, quint32 handle, const QString& cameraStem,
                              const QString& extension) const
{
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date(); // QDate's fields are Gregorian
    const QTime t = local.time();
    QString name = QString::asprintf("IMG_%04d%02d%02d_%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                     t.second());
    if (stamp == Stamp::milliseconds) name += QString::asprintf("_%03d", t.msec());
    name += QLatin1Char('_');
    if (tag == Tag::handle) {
        name += QString::asprintf("%08X", handle);
    } else {
        const QString stem = Platform::PhotoFileName::sanitizedBaseName(cameraStem);
        name += stem.isEmpty() ? stemFallback : stem;
    }
    return name + QLatin1Char('.') + extension;
}

} // namespace KivoPTPKit
