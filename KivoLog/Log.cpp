/*
 * Filters log calls, builds an entry for each one that passes and hands it to the sinks; it also
 * writes entries as escaped lines and undoes that escaping. The public logging methods all end in
 * deliver, which stamps the time and walks a snapshot of the sink list. Threads share the minimum
 * level and the sink list through atomics, and a published list is never modified, only replaced.
 * formatted and unescaped are two halves of one text format, so a change to the escapes must be
 * made in both.
 */
#include "KivoLog/Log.h"

#include "KivoLog/TimestampText.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <ctime>

namespace KivoLog {

namespace detail {

namespace {
// Writes `value` right-aligned with leading zeros and returns the position after it: 7 in width 3
// gives "007". The value must not be negative, and digits beyond the width are lost on the left.
char* putDigits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}
} // namespace

QString localTimeText(qint64 msecs, bool withMillis) {
    // Hand-made rather than through QDateTime::toString: this runs for every written line.
    qint64 seconds = msecs / 1000;
    qint64 millis = msecs % 1000;
    // Division rounds toward zero, so times before 1970 leave a negative remainder. For -1 ms,
    // seconds 0 and millis -1 become seconds -1 and millis 999.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // localtime_r fills the caller's own struct, unlike localtime with its shared one, so several
    // threads can format at once. A time it cannot convert gives an empty string.
    if (!localtime_r(&t, &parts)) return QString();
    char buffer[32];
    char* p = buffer;
    const int year = parts.tm_year + 1900;
    // putDigits would cut such a year or garble its sign. The 12 bytes hold any int with its sign
    // and terminator, and the fields that follow still fit into the buffer.
    if (year < 0 || year > 9999) {
        p += std::snprintf(p, 12, "%d", year);
    } else {
        p = putDigits(p, year, 4);
    }
    *p++ = '-';
    p = putDigits(p, parts.tm_mon + 1, 2);
    *p++ = '-';
    p = putDigits(p, parts.tm_mday, 2);
    *p++ = ' ';
    p = putDigits(p, parts.tm_hour, 2);
    *p++ = ':';
    p = putDigits(p, parts.tm_min, 2);
    *p++ = ':';
    p = putDigits(p, parts.tm_sec, 2);
    if (withMillis) {
        *p++ = '.';
        p = putDigits(p, int(millis), 3);
    }
    // The buffer has no terminating null after putDigits, so the length must be passed.
    return QString::fromLatin1(buffer, p - buffer);
}

} // namespace detail

QString shortTag(LogLevel level) {
    switch (level) {
    case LogLevel::error: return QStringLiteral("E");
    case LogLevel::info: return QStringLiteral("I");
    case LogLevel::debug: return QStringLiteral("D");
    }
    return QStringLiteral("I");
}

QString label(LogLevel level) {
    switch (level) {
    case LogLevel::error: return QStringLiteral("Errors only");
    case LogLevel::info: return QStringLiteral("Normal (info + errors)");
    case LogLevel::debug: return QStringLiteral("Verbose (all)");
    }
    return QString();
}

const std::array<LogLevel, 3>& allCases() {
    static constexpr std::array<LogLevel, 3> cases{LogLevel::error, LogLevel::info, LogLevel::debug};
    return cases;
}

std::optional<LogLevel> fromInt(qint64 value) {
    // The check comes before the cast because the enum is one byte wide: 256 would otherwise wrap
    // to 0 and read as error.
    if (value < 0 || value > 2) return std::nullopt;
    return static_cast<LogLevel>(value);
}

namespace {
// A message carries names a camera, a peer or a file supplied. Control characters must not
// reach a terminal, bidirectional controls must not reorder how a line reads, and a
// backslash is doubled so that no supplied text can pass for one of these escapes.
bool isControl(char16_t c) {
    return (c < 0x20 && c != u'\t') || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscaped(QString& out, QChar ch) {
    const char16_t c = ch.unicode();
    if (c == u'\\') {
        out += QLatin1String("\\\\");
    } else if (!isControl(c)) {
        out += ch;
    } else if (c == u'\r') {
        out += QLatin1String("\\r");
    } else {
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

void appendEscaped(QString& out, const QString& text) {
    for (const QChar ch : text) appendEscaped(out, ch);
}

// Digits in groups of three, as the log's English texts write counts.
QString groupedCount(qint64 value) {
    QString digits = QString::number(value);
    // Works from the right so that earlier insertions do not shift later positions: 1234567 gets
    // commas at 4 and then 1, giving "1,234,567". The bound of 1 for negative values keeps -123
    // from becoming "-,123".
    for (qsizetype at = digits.size() - 3; at > (value < 0 ? 1 : 0); at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}
} // namespace

QString LogEntry::formatted() const {
    const QString time = detail::localTimeText(timestamp.toMSecsSinceEpoch(), true);
    QString prefix;
    prefix.reserve(time.size() + category.size() + 8);
    prefix += time;
    prefix += QLatin1String(" [");
    prefix += shortTag(level);
    prefix += QLatin1String("] [");
    appendEscaped(prefix, category);
    prefix += QLatin1String("] ");
    QString text;
    text.reserve(prefix.size() + message.size() + 8);
    text += prefix;
    // Each line of a message of several lines is a line of the log of its own, under the
    // entry's time, level and category: a report keeps its shape, and every line of the file
    // still starts the way a reader expects.
    for (const QChar ch : message) {
        // A message that ends in a line feed therefore ends with a line that holds only the
        // prefix.
        if (ch == u'\n') {
            text += QLatin1Char('\n');
            text += prefix;
        } else {
            appendEscaped(text, ch);
        }
    }
    return text;
}

QString capped(const QString& text, qsizetype maxCharacters) {
    if (maxCharacters < 0) maxCharacters = 0;
    if (text.size() <= maxCharacters) return text;
    // The text is longer than the limit at this point, so text[keep] below is a valid index.
    qsizetype keep = maxCharacters;
    // Never half a surrogate pair on either side of the cut.
    if (keep > 0 && text[keep - 1].isHighSurrogate() && text[keep].isLowSurrogate()) --keep;
    // Counts characters rather than UTF-16 units: the low half of a pair is skipped, so an emoji
    // counts once. "abcdefgh" capped at 3 gives "abc…(+5 characters cut)".
    qint64 cut = 0;
    for (qsizetype i = keep; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > keep && text[i - 1].isHighSurrogate())) ++cut;
    }
    return text.left(keep) + QStringLiteral("\u2026(+") + groupedCount(cut) + QStringLiteral(" characters cut)");
}

namespace {
// Looks only at the digits; the caller makes sure that there are four of them.
bool isHex4(QStringView digits) {
    return std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}
} // namespace

// A single pass from left to right, in which each escape is consumed whole. Two backslashes
// followed by "n" thus give a backslash and an "n", not a line feed; separate replacements for
// each escape would get this wrong.
QString unescaped(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch != u'\\' || i + 1 == text.size()) {
            out += ch;
            continue;
        }
        const QChar next = text[i + 1];
        if (next == u'\\') {
            out += next;
            ++i;
        } else if (next == u'n') {
            out += QLatin1Char('\n');
            ++i;
        } else if (next == u'r') {
            out += QLatin1Char('\r');
            ++i;
        } else if (next == u'u' && i + 6 <= text.size() && isHex4(text.sliced(i + 2, 4))) {
            out += QChar(char16_t(text.sliced(i + 2, 4).toUInt(nullptr, 16)));
            i += 5;
        } else {
            out += ch;
        }
    }
    return out;
}

LogSink::~LogSink() = default;

ConsoleLogSink::ConsoleLogSink(std::FILE* stream) : m_stream(stream) {}

void ConsoleLogSink::write(const LogEntry& entry) {
    QString text = entry.formatted();
    text += QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
}

Log& Log::shared() {
    // Deliberately leaked: worker threads may still log while static objects are destroyed.
    static Log* const instance = new Log;
    return *instance;
}

Log::Log() {
    // The list pointer is set here and setSinks stores a new list each time, so it is never null
    // and readers need no check.
    m_sinks.store(std::make_shared<const SinkList>(SinkList{std::make_shared<ConsoleLogSink>()}));
}

Log::~Log() = default;

// Needs no test of the level: error is 0, so no minimum level can exclude it.
void Log::error(const QString& category, const QString& message, Location loc) {
    deliver(LogLevel::error, category, message, loc);
}

void Log::info(const QString& category, const QString& message, Location loc) {
    if (wants(LogLevel::info)) deliver(LogLevel::info, category, message, loc);
}

void Log::debug(const QString& category, const QString& message, Location loc) {
    if (wants(LogLevel::debug)) deliver(LogLevel::debug, category, message, loc);
}

void Log::alwaysWrite(const QString& category, const QString& message, Location loc) {
    deliver(LogLevel::info, category, message, loc);
}

void Log::log(LogLevel level, const QString& category, const QString& message, Location loc) {
    if (wants(level)) deliver(level, category, message, loc);
}

bool Log::wants(LogLevel level) const {
    // Higher numbers are more verbose: with a minimum of info (1), error (0) and info pass and
    // debug (2) does not. Relaxed order is enough because no other data is published through the
    // level.
    return quint8(level) <= quint8(m_minimumLevel.load(std::memory_order_relaxed));
}

LogLevel Log::minimumLevel() const {
    return m_minimumLevel.load(std::memory_order_relaxed);
}

void Log::setMinimumLevel(LogLevel level) {
    m_minimumLevel.store(level, std::memory_order_relaxed);
}

Log::SinkList Log::sinks() const {
    // The caller gets a copy; changing it has no effect until it is passed to setSinks.
    return *m_sinks.load();
}

void Log::setSinks(SinkList sinks) {
    m_sinks.store(std::make_shared<const SinkList>(std::move(sinks)));
}

std::shared_ptr<RotatingFileLogSink> Log::fileSink() const {
    const auto list = m_sinks.load();
    for (const auto& sink : *list) {
        if (auto file = std::dynamic_pointer_cast<RotatingFileLogSink>(sink)) return file;
    }
    return nullptr;
}

std::optional<QString> Log::fileLoggingError() const {
    const auto file = fileSink();
    if (!file) return std::nullopt;
    return file->fileLoggingError();
}

QString Log::defaultLogsFolder(const QString& group) {
    // The XDG base directory rules: a relative or empty XDG_STATE_HOME is ignored.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = QDir::cleanPath(base + QLatin1Char('/') + group);
    QDir().mkpath(folder);
    return folder;
}

void Log::deliver(LogLevel level, const QString& category, const QString& message, const Location& loc) {
    const char* path = loc.file_name();
    const char* name = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/') name = c + 1;
    }
    const LogEntry entry{QDateTime::currentDateTimeUtc(), level, category, message, QString::fromUtf8(name),
                         qint64(loc.line())};
    // The local pointer keeps the list and its sinks alive during the loop even if setSinks
    // replaces them meanwhile. Looping over `*m_sinks.load()` directly could leave the loop with a
    // destroyed list.
    const auto list = m_sinks.load();
    for (const auto& sink : *list) sink->write(entry);
}

} // namespace KivoLog
