#pragma once
// The one record that describes a photo (or a video) to the photo detail views, whatever its
// source: a camera item, a file in the save folder, an item on a phone. Each producer fills the
// fields it knows; the views show what is present. The record also reads the rows of a photo's
// property-list sidecar (contact fields, composition template, colour settings). Value type;
// the sidecar reader reads one small file and may run on any thread.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace KivoCore {

struct UnifiedPhotoInfo {
    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Dimensions {
        qint64 width = 0;
        qint64 height = 0;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };
    struct SidecarRows {
        QList<Row> extraRows;
        QList<Row> compositeRows;
        QList<Row> colorRows;
        friend bool operator==(const SidecarRows&, const SidecarRows&) = default;
    };

    QString title;                           // the "Name" row
    std::optional<QString> subtitle;         // e.g. the original file name
    std::optional<Dimensions> dimensions;    // pixels
    std::optional<qint64> fileSize;          // bytes
    std::optional<QString> fileType;         // as shown to the user
    std::optional<QDateTime> capturedDate;
    std::optional<QDateTime> modifiedDate;
    std::optional<double> duration;          // seconds; absent for a still photo
    bool isRaw = false;
    QList<Row> extraRows;
    QList<Row> compositeRows;
    QList<Row> colorRows;

    friend bool operator==(const UnifiedPhotoInfo&, const UnifiedPhotoInfo&) = default;

    // Reads a sidecar property list (XML or binary). An unreadable file, or a top level that is
    // not a dictionary, gives three empty lists; entries of the wrong kind are left out.
    static SidecarRows plistInfo(const QString& path);
    // The composite rows of a text dictionary: none without a non-empty "template_subfolder".
    static QList<Row> compositeRowsFrom(const QHash<QString, QString>& entries);
    // The colour rows of a text dictionary, in the fixed order of the colour settings.
    static QList<Row> colorRowsFrom(const QHash<QString, QString>& entries);
};

} // namespace KivoCore
