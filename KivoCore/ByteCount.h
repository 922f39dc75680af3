#pragma once
// Byte counts as people read them, one formula for every window and log line: decimal units
// (1 KB = 1,000 bytes, 1 MB = 1,000,000 bytes, 1 GB = 10^9 bytes), whole kilobytes, and one
// decimal for megabytes and every larger unit, so the same figure reads the same wherever it
// shows. The one exception is the camera engines' download and card-census lines, whose sizes
// are binary (see binaryMegabytes below). Pure functions; any thread.

#include <QString>

class QLocale;

namespace KivoCore::ByteCount {

enum class Unit { kilobyte, megabyte, gigabyte };

// "Zero KB", "1 byte", "512 bytes", "4 KB", "2.5 MB", "2 MB", "34.4 GB", "1.2 TB": the unit is
// the largest one the count reaches; a figure that rounds up to 1,000 moves to the next unit;
// a trailing ".0" is left out. Digits in the C locale (log lines), or in `locale` (windows that
// show figures in the user's number format).
QString text(quint64 bytes);
QString text(quint64 bytes, const QLocale& locale);

// The bare figure in one unit with one decimal, C locale: figure(2'500'000, megabyte) is
// "2.5". For texts that name their unit themselves ("63.9 GB card, 12.4 GB free").
QString figure(quint64 bytes, Unit unit);

// The count in that unit, for rates and sums ("MB/s").
double inUnit(quint64 bytes, Unit unit);

// The sizes of the engines' download, saved-file and card-census log lines, which are binary:
// megabytes of 1,048,576 bytes, and whole kilobytes of 1,024 bytes rounded down.
// binaryMegabytes(6'000'000) is about 5.72, binaryMegabyteFigure(6'000'000) "5.7" (one
// decimal, C locale), binaryKilobyteText(800) "0 KB".
double binaryMegabytes(quint64 bytes);
QString binaryMegabyteFigure(quint64 bytes);
QString binaryKilobyteText(quint64 bytes);

} // namespace KivoCore::ByteCount
