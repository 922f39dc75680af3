/*
 * Turns a photo record into label and value rows, and those into widgets. rows() decides which
 * rows appear and in what order, using the text functions to format dimensions, sizes, dates and
 * durations. makeWidget() calls rows() and only lays out the result, so rules about what to show
 * belong in rows(). Nothing is kept between calls: a changed record needs a new widget.
 */
#include "KivoUIKit/PhotoInfoRows.h"
#include "KivoCore/ByteCount.h"
#include "KivoUIKit/MediumDateFormatter.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace KivoUIKit {

QString PhotoInfoRows::dimensionsText(qint64 width, qint64 height)
{
    // The numbers carry no group separators, unlike the byte count in fileSizeText().
    return QString::number(width) + QStringLiteral(" × ") + QString::number(height) + QStringLiteral(" px");
}

QString PhotoInfoRows::fileSizeText(qint64 bytes)
{
    const QLocale locale;
    // The clamp matters because a negative count cast to unsigned would turn into an enormous
    // size.
    return KivoCore::ByteCount::text(quint64(std::max<qint64>(0, bytes)), locale) + QStringLiteral(" (") + locale.toString(bytes) +
           QStringLiteral(" bytes)");
}

QString PhotoInfoRows::dateText(const QDateTime& date)
{
    // The user's locale and time zone; a new formatter for every date.
    return MediumDateFormatter().text(date);
}

std::optional<QString> PhotoInfoRows::durationText(double seconds)
{
    const double rounded = std::round(seconds);  // halves away from zero
    // A value outside what a signed integer holds (or not a number) has no minutes to show.
    if (!std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
    // The range check has to come before this cast, which is undefined for a value the integer
    // cannot hold. 3725.4 seconds round to 3725, giving 62 minutes and 5 seconds, "62:05".
    const qint64 n = qint64(rounded);
    return QString::asprintf("%d:%02d", int(n / 60), int(n % 60));
}

QList<PhotoInfoRow> PhotoInfoRows::rows(const KivoCore::UnifiedPhotoInfo& info)
{
    using Kind = PhotoInfoRow::Kind;
    // The name is the one standard row added without a condition, so the list is never empty.
    QList<PhotoInfoRow> out{{Kind::row, QStringLiteral("Name"), info.title}};
    // A subtitle equal to the title would only repeat the row above, so it is left out.
    if (info.subtitle && !info.subtitle->isEmpty() && *info.subtitle != info.title)
        out.append({Kind::row, QStringLiteral("Original"), *info.subtitle});
    if (info.dimensions && info.dimensions->width >= 1 && info.dimensions->height >= 1)
        out.append({Kind::row, QStringLiteral("Dimensions"), dimensionsText(info.dimensions->width, info.dimensions->height)});
    if (info.fileSize && *info.fileSize >= 1)
        out.append({Kind::row, QStringLiteral("File size"), fileSizeText(*info.fileSize)});
    if (info.fileType && !info.fileType->isEmpty()) out.append({Kind::row, QStringLiteral("Type"), *info.fileType});
    if (info.capturedDate) out.append({Kind::row, QStringLiteral("Date captured"), dateText(*info.capturedDate)});
    if (info.modifiedDate) out.append({Kind::row, QStringLiteral("Date modified"), dateText(*info.modifiedDate)});
    // Not-a-number fails this comparison and infinity is turned away by durationText(), so neither
    // yields a row. A duration of 0.4 passes and reads "0:00".
    if (info.duration && *info.duration > 0)
        if (const auto text = durationText(*info.duration)) out.append({Kind::row, QStringLiteral("Duration"), *text});
    // The caller's rows are taken as they are, empty values included.
    for (const auto& row : info.extraRows) out.append({Kind::row, row.label, row.value});
    // The heading is added only when rows follow it, so a section never shows as a bare title.
    if (!info.compositeRows.isEmpty()) {
        out.append({Kind::heading, QStringLiteral("compositeMetaData"), {}});
        for (const auto& row : info.compositeRows) out.append({Kind::indentedRow, row.label, row.value});
    }
    if (!info.colorRows.isEmpty()) {
        out.append({Kind::heading, QStringLiteral("colorSettings"), {}});
        for (const auto& row : info.colorRows) out.append({Kind::indentedRow, row.label, row.value});
    }
    return out;
}

QWidget* PhotoInfoRows::makeWidget(const KivoCore::UnifiedPhotoInfo& info, QWidget* parent)
{
    // The labels are children of this box and go with it; without a parent, the box belongs to the
    // caller.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QFont small = box->font();
    small.setPointSizeF(small.pointSizeF() * 0.92);
    for (const PhotoInfoRow& row : rows(info)) {
        if (row.kind == PhotoInfoRow::Kind::heading) {
            auto* heading = new QLabel(row.label, box);
            heading->setTextFormat(Qt::PlainText);
            QFont medium = small;
            medium.setWeight(QFont::Medium);
            heading->setFont(medium);
            heading->setContentsMargins(0, 4, 0, 0);
            column->addWidget(heading);
            continue;
        }
        auto* line = new QHBoxLayout;
        // Each row is a layout of its own, so the margin moves label and value of a section row 16
        // to the right together.
        line->setContentsMargins(row.kind == PhotoInfoRow::Kind::indentedRow ? 16 : 0, 0, 0, 0);
        auto* label = new QLabel(row.label, box);
        label->setTextFormat(Qt::PlainText);
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
        // With no grid shared between rows, the fixed width is what lines the values up in a
        // column.
        label->setFixedWidth(110);
        label->setWordWrap(true);  // a long label ("EXIF DateTimeOriginal") takes two lines
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // File names, camera models and lens names come from outside: plain text only.
        auto* value = new QLabel(row.value, box);
        value->setTextFormat(Qt::PlainText);
        value->setFont(small);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        line->addWidget(label, 0, Qt::AlignTop);
        // The stretch factor gives the value the width the label leaves, which is what its text
        // wraps to.
        line->addWidget(value, 1, Qt::AlignTop);
        column->addLayout(line);
    }
    // Takes up spare height, so the rows stay packed at the top instead of spreading out.
    column->addStretch(1);
    return box;
}

} // namespace KivoUIKit
