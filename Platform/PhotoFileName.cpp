#include "Platform/PhotoFileName.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace Platform::PhotoFileName {

namespace {

constexpr int kLongestExtensionBytes = 16;

int utf8Bytes(char32_t c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// Calls `f` with each code point of `text`; an unpaired surrogate comes as U+FFFD.
template <typename F>
void forEachCodePoint(QStringView text, F f)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else if (c.isSurrogate()) {
            f(char32_t(QChar::ReplacementCharacter));
        } else {
            f(char32_t(c.unicode()));
        }
    }
}

int utf8Bytes(QStringView text)
{
    int bytes = 0;
    forEachCodePoint(text, [&bytes](char32_t c) { bytes += utf8Bytes(c); });
    return bytes;
}

// Characters that show nothing or change how the rest shows: a name holding them reads as
// something other than what it is ("photo\u202Egpj.exe" shows as "photoexe.jpg").
bool isInvisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidirectional controls, zero-width characters, BOM, soft hyphen …
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

} // namespace

QString withoutInvisibles(const QString& text)
{
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c) {
        // Half a character (an unpaired surrogate, given as U+FFFD) goes with the invisibles.
        if (c == QChar::ReplacementCharacter || isInvisible(c)) return;
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    });
    return out;
}

QString clipped(const QString& text, int maxBytes)
{
    if (utf8Bytes(text) <= maxBytes) return text;
    // Cut after the last whole character (grapheme) that still fits.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    int bytes = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
        const int more = utf8Bytes(QStringView(text).mid(kept, next - kept));
        if (bytes + more > maxBytes) break;
        bytes += more;
        kept = next;
    }
    return text.left(kept);
}

QString fitted(const QString& name, int maxBytes)
{
    if (utf8Bytes(name) <= maxBytes) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const int extensionBytes = utf8Bytes(extension);
        if (extensionBytes <= kLongestExtensionBytes + 1 && extensionBytes < maxBytes)
            return clipped(name.left(dot), maxBytes - extensionBytes) + extension;
    }
    return clipped(name, maxBytes);
}

QString sanitizedBaseName(const QString& cameraName)
{
    QString base = cameraName;
    const auto slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) base = base.mid(slash + 1);
    QString out = withoutInvisibles(base);
    out.remove(QLatin1Char(':'));
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    out = out.trimmed();
    // Trimming may leave dots in front again (" .x"): a name never starts with one.
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    return fitted(out);
}

QString withSuffix(const QString& name, int n)
{
    if (n == 0) return name;
    const QString suffix = QStringLiteral("_%1").arg(n);
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString extension = dot <= 0 ? QString() : name.mid(dot);
    const int room = maxNameBytes - utf8Bytes(suffix) - utf8Bytes(extension);
    return (room > 0 ? clipped(stem, room) : stem) + suffix + extension;
}

} // namespace Platform::PhotoFileName
