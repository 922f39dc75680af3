#include "KivoPTPKit/Engine/PhotoNaming.h"

#include "Platform/PhotoFileWriter.h"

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

QString PhotoNaming::fileName(const QDateTime& when, quint32 handle, const QString& cameraStem,
                              const QString& extension) const
{
    QString name = QStringLiteral("IMG_") + timeStamp(when, stamp) + QLatin1Char('_');
    if (tag == Tag::handle) {
        name += QString::asprintf("%08X", handle);
    } else {
        const QString stem = Platform::PhotoFileName::sanitizedBaseName(cameraStem);
        name += stem.isEmpty() ? stemFallback : stem;
    }
    return name + QLatin1Char('.') + extension;
}

} // namespace KivoPTPKit
