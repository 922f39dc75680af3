#pragma once
// The rows of the photo detail view's information drawer: eight standard rows for the record's
// own fields (each only when it carries a value), the caller's extra rows, then the composite
// and colour sections under their headings. Built afresh from the record each time; the texts
// are pure functions, the widget is a column of label/value rows. GUI thread for the widget.

#include "KivoCore/UnifiedPhotoInfo.h"

#include <QWidget>

namespace KivoUIKit {

struct PhotoInfoRow {
    enum class Kind { row, heading, indentedRow };
    Kind kind = Kind::row;
    QString label;   // the heading's text for a heading
    QString value;
    friend bool operator==(const PhotoInfoRow&, const PhotoInfoRow&) = default;
};

namespace PhotoInfoRows {

QList<PhotoInfoRow> rows(const KivoCore::UnifiedPhotoInfo& info);

// "6000 × 4000 px".
QString dimensionsText(qint64 width, qint64 height);
// "24.6 MB (24,612,345 bytes)" in the user's locale.
QString fileSizeText(qint64 bytes);
// Medium date and time in the user's locale and time zone.
QString dateText(const QDateTime& date);
// Whole seconds, halves away from zero, as minutes:seconds without carrying into hours
// ("62:05"); none for a duration that is not a finite number of seconds an integer can hold.
std::optional<QString> durationText(double seconds);

// The rows as widgets: label column 110 wide, selectable values, indented section rows.
QWidget* makeWidget(const KivoCore::UnifiedPhotoInfo& info, QWidget* parent = nullptr);

} // namespace PhotoInfoRows

} // namespace KivoUIKit
