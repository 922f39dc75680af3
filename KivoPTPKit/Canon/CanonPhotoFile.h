#pragma once
// Writing one downloaded object into the save folder without ever harming another file:
// the bytes go to a hidden temporary file in the same folder, are flushed, and the file
// then takes its final name only if that name is free (a taken name gets a "_1", "_2"…
// suffix). A crash therefore never leaves a truncated photo under a final name, and an
// existing photo is never written over. The write itself is blocking: callers run it on
// the thread pool.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct CanonPhotoFile {
    // "IMG_" + local time "yyyyMMdd_HHmmss" (ASCII digits, Gregorian calendar, whatever the
    // locale) + "_" + handle "%08X" + "." + extension.
    static QString fileName(const QDateTime& when, quint32 handle, const QString& extension);

    // A name that came from a camera reduced to a safe base name: no folder parts, no
    // control characters, no leading dots; "" when nothing usable is left.
    static QString sanitizedBaseName(const QString& cameraName);

    struct WriteResult {
        QString path;                   // final path of the written file (empty on failure)
        std::optional<QString> folderError;  // the save folder could not be created (the write was still tried)
        std::optional<QString> error;   // the write failed: "<path>: <domain>#<code> — <text>"
        bool ok() const { return !error.has_value(); }
    };

    // Creates `folder` when missing, then writes `bytes` under `name` (or a suffixed variant
    // when the name is taken). Blocking; safe on any thread.
    static WriteResult writeExclusive(const QString& folder, const QString& name, const QByteArray& bytes);
};

} // namespace KivoPTPKit
