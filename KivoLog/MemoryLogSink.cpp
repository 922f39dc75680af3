/*
 * Keeps the newest log entries in memory for views and can fill the list from an existing log
 * file. write hands each entry to the sink's own thread, where append adds it; clear and preload
 * change the list directly, so they belong on that thread. Each of these changes ends in
 * entriesChanged. parseLine reads back the lines that LogEntry::formatted writes.
 */
#include "KivoLog/MemoryLogSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QThread>

namespace KivoLog {

MemoryLogSink::MemoryLogSink(qint64 capacity) : m_capacity(capacity) {
    // Appends run where views read the list.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread()) moveToThread(app->thread());
}

MemoryLogSink::~MemoryLogSink() = default;

// The lambda holds a copy of the entry because the logger's own is gone by the time the event loop
// runs the append.
void MemoryLogSink::write(const LogEntry& entry) {
    // Queued even on the GUI thread: the append always follows the write's own step, and
    // appends keep the order of the writes. Pending appends die with the sink.
    QMetaObject::invokeMethod(this, [this, entry] { append(entry); }, Qt::QueuedConnection);
}

void MemoryLogSink::setCapacity(qint64 capacity) {
    if (capacity == m_capacity) return;
    // Only the limit changes here; entries beyond a smaller capacity leave at the next append or
    // preload.
    m_capacity = capacity;
    emit capacityChanged();
}

void MemoryLogSink::clear() {
    m_entries.clear();
    emit entriesChanged();
}

void MemoryLogSink::append(const LogEntry& entry) {
    m_entries.append(entry);
    trim();
    emit entriesChanged();
}

void MemoryLogSink::trim() {
    // A negative capacity counts as 0 and keeps nothing. With a capacity of 3 and 5 entries, the
    // first 2, the oldest, are removed.
    const qint64 keep = std::max<qint64>(0, m_capacity);
    if (m_entries.size() > keep) m_entries.remove(0, m_entries.size() - keep);
}

// Failure to open, read or decode the file as UTF-8 leaves the list untouched and emits nothing.
void MemoryLogSink::preload(const QString& path, qint64 maxLines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder.decode(bytes);
    if (decoder.hasError()) return;

    const QStringList pieces = content.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    // Clamped to the pieces there are: with 120 pieces, a maxLines of 500 gives 120 and -1 gives
    // 0.
    const qsizetype kept = qsizetype(std::min<qint64>(std::max<qint64>(0, maxLines), pieces.size()));
    QList<LogEntry> loaded;
    loaded.reserve(kept);
    for (qsizetype i = pieces.size() - kept; i < pieces.size(); ++i) {
        if (auto entry = parseLine(pieces[i])) loaded.append(std::move(*entry));
    }
    // Lines from the file go before entries already collected, so trim drops the file's oldest
    // lines first.
    m_entries = loaded + m_entries;
    trim();
    emit entriesChanged();
}

QString MemoryLogSink::text(const QList<LogEntry>& entries) {
    QString out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) out += QLatin1Char('\n');
        out += entries[i].formatted();
    }
    return out;
}

// An empty line gives nothing. A line without a readable time is kept whole as the message of an
// info entry dated to the epoch, so foreign text still shows up.
std::optional<LogEntry> MemoryLogSink::parseLine(const QString& line) {
    if (line.isEmpty()) return std::nullopt;
    const LogEntry unparsed{QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), LogLevel::info, QString(), line,
                            QString(), 0};

    const qsizetype open = line.indexOf(QLatin1String(" ["));
    if (open == 0) return unparsed;
    const qsizetype timeEnd = open < 0 ? line.size() : open;
    // Local time, as LogEntry::formatted writes it.
    const QDateTime timestamp =
        QDateTime::fromString(line.left(timeEnd), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUTC();
    if (!timestamp.isValid()) return unparsed;

    qsizetype pos = timeEnd;
    // A missing separator leaves the position where it is, so a damaged line still yields the
    // fields that can be found.
    auto skip = [&](QLatin1String separator) {
        if (QStringView(line).mid(pos).startsWith(separator)) pos += separator.size();
    };
    // Stops in front of the bracket, because the next separator begins with it. After the time, "
    // [E] [usb] lost" gives "E", "usb" and "lost".
    auto upToBracket = [&] {
        qsizetype end = line.indexOf(QLatin1Char(']'), pos);
        if (end < 0) end = line.size();
        const QString field = line.mid(pos, end - pos);
        pos = end;
        return field;
    };
    skip(QLatin1String(" ["));
    const QString levelText = upToBracket();
    skip(QLatin1String("] ["));
    // The line holds both texts as the logger escaped them.
    const QString category = unescaped(upToBracket());
    skip(QLatin1String("] "));
    const QString message = unescaped(QStringView(line).mid(pos));

    // Any tag other than "E" or "D" reads as info.
    LogLevel level = LogLevel::info;
    if (levelText == QLatin1String("E")) level = LogLevel::error;
    else if (levelText == QLatin1String("D")) level = LogLevel::debug;
    return LogEntry{timestamp, level, category, message, QString(), 0};
}

} // namespace KivoLog
