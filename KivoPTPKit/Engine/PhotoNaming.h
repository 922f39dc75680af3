#pragma once
// How an engine names a downloaded photo in the save folder: "IMG_" + local time + "_" + a
// tag + "." + extension. Three forms are in use:
//   canon()  IMG_yyyyMMdd_HHmmss_<handle %08X>.ext        taken names get _1, _2 …
//   nikon()  IMG_yyyyMMdd_HHmmss_SSS_<handle %08X>.ext    taken names get _1, _2 …
//   sony()   IMG_yyyyMMdd_HHmmss_SSS_<camera stem>.ext    taken names get _2, _3 …
// The time is written with ASCII digits in the Gregorian calendar whatever the locale, so a
// file name never depends on the user's language. The collision suffix is applied by the
// photo writer when the name is taken. A camera stem is cut so that the whole name, with a
// collision suffix, fits the file system's 255 bytes.

#include <QDateTime>
#include <QString>

namespace KivoPTPKit {

struct PhotoNaming {
    enum class Stamp { seconds, milliseconds };
    enum class Tag { handle, cameraStem };

    Stamp stamp = Stamp::seconds;
    Tag tag = Tag::handle;
    int firstCollisionSuffix = 1;
    QString stemFallback;  // the tag when the camera's stem is empty (cameraStem only)

    static PhotoNaming canon();
    static PhotoNaming nikon();
    static PhotoNaming sony();

    // "yyyyMMdd_HHmmss" (and "_SSS" for milliseconds) in local time with ASCII digits.
    static QString timeStamp(const QDateTime& when, Stamp stamp);

    // `cameraStem` is the camera-side file name without its extension (cameraStem forms only;
    // it is reduced to a safe base name here, and cut to fit). `mark` follows the tag whole
    // ("_SHORT").
    QString fileName(const QDateTime& when, quint32 handle, const QString& cameraStem, const QString& extension,
                     const QString& mark = QString()) const;
    // The name made without any camera text (the stem fallback in place of the camera stem):
    // where a camera's name cannot be used, the photo goes under this one.
    QString ownName(const QDateTime& when, quint32 handle, const QString& extension, const QString& mark = QString()) const
    {
        return fileName(when, handle, QString(), extension, mark);
    }
};

} // namespace KivoPTPKit
