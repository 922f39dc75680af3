#include "KivoUIKit/LogFileReader.h"

#include <QByteArrayView>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace KivoUIKit {

namespace {

constexpr qsizetype tagOffset = 23;   // "yyyy-MM-dd HH:mm:ss.SSS" is 23 ASCII bytes
constexpr qsizetype tagLength = 5;

std::optional<LogLine::Level> tagLevel(QByteArrayView tag)
{
    if (tag.size() != tagLength || tag[0] != ' ' || tag[1] != '[' || tag[3] != ']' || tag[4] != ' ') return std::nullopt;
    switch (tag[2]) {
    case 'E': return LogLine::Level::error;
    case 'I': return LogLine::Level::info;
    case 'D': return LogLine::Level::debug;
    default: return std::nullopt;
    }
}

// The first 28 bytes of `text`'s UTF-8 form (fewer when the text is shorter), without
// encoding the rest of a long line.
qsizetype utf8Prefix(const QString& text, char (&out)[tagOffset + tagLength + 4])
{
    qsizetype n = 0;
    const qsizetype want = tagOffset + tagLength;
    for (qsizetype i = 0; i < text.size() && n < want; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c))
            c = 0xFFFD;  // how an unpaired half is encoded
        if (c < 0x80) {
            out[n++] = char(c);
        } else if (c < 0x800) {
            out[n++] = char(0xC0 | (c >> 6));
            out[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = char(0xE0 | (c >> 12));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        } else {
            out[n++] = char(0xF0 | (c >> 18));
            out[n++] = char(0x80 | ((c >> 12) & 0x3F));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    return n;
}

LogLine::Level searchTags(QByteArrayView utf8)
{
    // Searched in this order: an error anywhere wins over debug, debug over info.
    if (utf8.contains(QByteArrayView(" [E] "))) return LogLine::Level::error;
    if (utf8.contains(QByteArrayView(" [D] "))) return LogLine::Level::debug;
    if (utf8.contains(QByteArrayView(" [I] "))) return LogLine::Level::info;
    return LogLine::Level::plain;
}

LogLine::Level searchTags(const QString& text)
{
    if (text.contains(QLatin1String(" [E] "))) return LogLine::Level::error;
    if (text.contains(QLatin1String(" [D] "))) return LogLine::Level::debug;
    if (text.contains(QLatin1String(" [I] "))) return LogLine::Level::info;
    return LogLine::Level::plain;
}

bool isBlankByte(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

qint64 countNonBlankLines(QByteArrayView data)
{
    qint64 count = 0;
    bool content = false;
    for (const char c : data) {
        if (c == '\n') {
            count += content;
            content = false;
        } else if (!content && !isBlankByte(c)) {
            content = true;
        }
    }
    return count + content;
}

bool isAllWhitespace(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

struct Piece {
    qsizetype start;
    qsizetype length;
};

// Where the message of a line in the logger's own format begins (after "] " closing the
// category), or -1 for any other line.
qsizetype messageStart(QByteArrayView line)
{
    if (line.size() < tagOffset + tagLength + 1 || !tagLevel(line.sliced(tagOffset, tagLength)) ||
        line[tagOffset + tagLength] != '[')
        return -1;
    const qsizetype close = line.indexOf("] ", tagOffset + tagLength + 1);
    return close < 0 ? -1 : close + 2;
}

// `from` with each doubled backslash made one again; every other escape stays as it is. With
// `splitsAtOldBreaks`, a "\n" ends a part there instead.
QList<QByteArray> undoneEscapes(QByteArrayView from, bool splitsAtOldBreaks)
{
    QList<QByteArray> parts(1);
    parts.back().reserve(from.size());
    for (qsizetype at = 0; at < from.size(); ++at) {
        const char c = from[at];
        if (c != '\\' || at + 1 == from.size()) {
            parts.back() += c;
            continue;
        }
        const char next = from[++at];
        if (next == '\\') {
            parts.back() += '\\';
        } else if (next == 'n' && splitsAtOldBreaks) {
            parts.emplace_back();
        } else {
            parts.back() += c;
            parts.back() += next;
        }
    }
    return parts;
}

// A line of the logger's own format, holding a backslash, as it was logged. The file doubles a
// backslash ("pics\\back" for a folder named pics\back); the characters a log cannot show
// (control and direction characters) stay in the escaped form the file gives them ("\r",
// "\u001B"). Older versions wrote an entry of several lines on one line, its line feeds as "\n":
// those lines come apart, each under the entry's own time, level and category, as the logger
// writes them now. (The logger now doubles every backslash, so in its lines a backslash followed
// by "n" is never one of those.)
QStringList asLogged(QByteArrayView line, qsizetype messageStart)
{
    const QByteArray prefix = undoneEscapes(line.first(messageStart), false).constFirst();
    QStringList lines;
    for (const QByteArray& part : undoneEscapes(line.sliced(messageStart), true))
        lines << QString::fromUtf8(prefix + part);
    return lines;
}

} // namespace

struct LogFileReaderAccess {
    static LogLine make(QString text, LogLine::Level level) { return LogLine(std::move(text), level); }
};

LogLine::Level LogLine::classify(QByteArrayView utf8)
{
    if (utf8.size() >= tagOffset + tagLength)
        if (const auto level = tagLevel(utf8.sliced(tagOffset, tagLength))) return *level;
    return searchTags(utf8);
}

LogLine::LogLine(QString line) : text(std::move(line))
{
    char prefix[tagOffset + tagLength + 4];
    const qsizetype n = utf8Prefix(text, prefix);
    if (n >= tagOffset + tagLength)
        if (const auto found = tagLevel(QByteArrayView(prefix + tagOffset, tagLength))) {
            level = *found;
            return;
        }
    level = searchTags(text);
}

LogFileContents::LogFileContents(QList<LogLine> lines, bool isTail, std::optional<qint64> totalLines)
    : lines(std::move(lines)), isTail(isTail), totalLines(totalLines.value_or(this->lines.size()))
{
}

LogFileContents LogFileReader::read(const QString& path, bool whole, qint64 maxLines, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return LogFileContents::empty();
    // A log file is only ever appended to or replaced whole, so mapping it is safe; a file
    // that cannot be mapped (a pipe, an empty file) is read instead.
    QByteArray readBuffer;
    QByteArrayView data;
    const qint64 size = file.size();
    if (uchar* mapped = size > 0 ? file.map(0, size) : nullptr) {
        data = QByteArrayView(reinterpret_cast<const char*>(mapped), size);
    } else {
        readBuffer = file.readAll();
        if (file.error() != QFileDevice::NoError) return LogFileContents::empty();
        data = readBuffer;
    }

    const qint64 nonBlank = countNonBlankLines(data);
    maxLines = std::max<qint64>(maxLines, 0);
    maxBytes = std::max<qint64>(maxBytes, 0);
    const qsizetype begin = (whole || maxBytes >= data.size()) ? 0 : data.size() - maxBytes;

    std::vector<Piece> pieces;
    for (qsizetype at = begin; at < data.size();) {
        const qsizetype lf = data.indexOf('\n', at);
        const qsizetype end = lf < 0 ? data.size() : lf;
        if (end > at) pieces.push_back({at, end - at});
        at = end + 1;
    }

    bool isTail = false;
    auto first = pieces.cbegin();
    if (begin > 0 && !pieces.empty()) {
        ++first;  // the window's first line is probably cut; dropped even when it is not
        isTail = true;
    }
    if (!whole && std::distance(first, pieces.cend()) > 2 * maxLines) {
        first = pieces.cend() - 2 * maxLines;
        isTail = true;
    }

    QList<LogLine> lines;
    lines.reserve(std::distance(first, pieces.cend()));
    for (auto piece = first; piece != pieces.cend(); ++piece) {
        QByteArrayView bytes = data.sliced(piece->start, piece->length);
        if (bytes.endsWith('\r')) bytes.chop(1);
        QString text = QString::fromUtf8(bytes);  // ill-formed sequences become U+FFFD
        if (isAllWhitespace(text)) continue;
        // Valid UTF-8 is its own encoded form, so the tag can be read from the bytes as they are.
        const bool valid = bytes.isValidUtf8();
        const LogLine::Level level = valid ? LogLine::classify(bytes) : LogLine(text).level;
        const qsizetype message = valid && bytes.contains('\\') ? messageStart(bytes) : -1;
        if (message < 0) {
            lines.append(LogFileReaderAccess::make(std::move(text), level));
            continue;
        }
        for (QString& logged : asLogged(bytes, message)) lines.append(LogFileReaderAccess::make(std::move(logged), level));
    }
    if (!whole && lines.size() > maxLines) {
        lines.remove(0, lines.size() - maxLines);
        isTail = true;
    }
    const qint64 total = std::max<qint64>(nonBlank, lines.size());
    return LogFileContents(std::move(lines), isTail, total);
}

QList<LogLine> LogFileReader::filter(const QList<LogLine>& lines, bool showError, bool showInfo, bool showDebug,
                                     const QString& search)
{
    // Spaces and tabs are trimmed, line breaks are not.
    qsizetype from = 0, to = search.size();
    auto trims = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (from < to && trims(search[from])) ++from;
    while (to > from && trims(search[to - 1])) --to;
    const QStringView needle = QStringView(search).sliced(from, to - from);

    QList<LogLine> shown;
    for (const LogLine& line : lines) {
        const bool on = line.level == LogLine::Level::error   ? showError
                        : line.level == LogLine::Level::debug ? showDebug
                                                              : showInfo;
        if (!on) continue;
        if (!needle.isEmpty() && !line.text.contains(needle, Qt::CaseInsensitive)) continue;
        shown.append(line);
    }
    return shown;
}

} // namespace KivoUIKit
