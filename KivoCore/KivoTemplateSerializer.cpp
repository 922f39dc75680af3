/*
 * Changes template files by editing their text in place instead of rebuilding the XML, so whatever
 * an edit does not touch keeps its spelling, spacing and order. Each entry point reads the whole
 * source into memory, finds the places to change with regular expressions, replaces or inserts
 * text there and writes the target as the last step. Numbers that could not be written are refused
 * before the source is opened. Values that come from the caller as text are escaped on their way
 * in, which also keeps the patterns reliable for the stages that follow. A failure is thrown as a
 * SerializerError, and the target is then left as it was.
 */
#include "KivoCore/KivoTemplateSerializer.h"

#include "KivoCore/KivoXmlEvents.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace KivoCore {

using Error = KivoTemplateSerializer::SerializerError;

namespace {

// One whole layer, from its start tag to its closing tag. The lazy body stops at the first closing
// tag, so two layers in a row give two matches and not one; [\s\S] is used because a dot would
// stop at a line break. The \b keeps longer names such as "layers" out.
const QString kBlockPattern = QStringLiteral(R"re(<layer\b[^>]*>[\s\S]*?</layer>)re");
// Group 1 is just the text between the quotes, so a replacement leaves the rest of the tag alone.
// [^>]* keeps the search inside the start tag, away from the attributes of child elements.
const QString kZindexPattern = QStringLiteral(R"re(<layer\b[^>]*?\bzindex="([^"]*)")re");
const QString kFramePattern = QStringLiteral(R"re(<layer\b[^>]*?\bframe="([^"]*)")re");
const QString kFilepathPattern = QStringLiteral(R"re(<filepath>[^<]*</filepath>)re");
// "(*ANY)" lets ^ find every kind of line start (LF, CR, CRLF), as the edited files may use any.
const QString kLayoutClosePattern = QStringLiteral("(*ANY)(?m)^([ \\t]*)</layout>");
// Group 1 is the indentation of the closing tag, from which insertChild derives the indentation of
// a new child.
const QString kLayerClosePattern = QStringLiteral("(*ANY)(?m)^([ \\t]*)</layer>");

// Unicode properties so that \b treats non-ASCII letters as word characters.
QRegularExpression compile(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// For patterns whose failure must stop the save. replaceFirst uses plain compile and treats a bad
// pattern as "no match".
QRegularExpression compileOrThrow(const QString& pattern) {
    QRegularExpression expression = compile(pattern);
    if (!expression.isValid()) throw Error::regexInitFailed();
    return expression;
}

// A place in the text, counted in QString units. It holds only until something before it changes
// length.
struct Span {
    qsizetype start;
    qsizetype length;
};

// Spans of every match (capture group `group`) of `expression` in `text`, in document order.
std::vector<Span> allSpans(const QRegularExpression& expression, const QString& text, int group) {
    std::vector<Span> spans;
    auto it = expression.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        spans.push_back({match.capturedStart(group), match.capturedLength(group)});
    }
    return spans;
}

QString readSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Error::cannotReadSource(path, file.errorString());
    // Asking for one byte more than the limit tells a file of exactly the limit, which is
    // accepted, from a longer one, without loading all of the longer one.
    const QByteArray bytes = file.read(kMaxKivoXmlFileSize + 1);
    // A failed read can still return some bytes, so the error state is checked as well; otherwise
    // a cut-off template could be edited and saved.
    if (file.error() != QFileDevice::NoError) throw Error::cannotReadSource(path, file.errorString());
    if (bytes.size() > kMaxKivoXmlFileSize)
        throw Error::cannotReadSource(path, QStringLiteral("the file is larger than 16 MiB"));
    // Keep a byte-order mark as a character so that it is written back unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The conversion has to run before hasError means anything. Invalid bytes turn into
    // replacement characters, and writing those back would damage parts of the file that no edit
    // touched.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw Error::cannotReadSource(path, QStringLiteral("the file is not valid UTF-8"));
    return text;
}

// QSaveFile collects the bytes in a temporary file and replaces the target only in commit. A throw
// before that leaves the old target in place, and source and target may be the same path because
// readSource has finished with the file by then.
void writeTarget(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw Error::writeFailed(path, file.errorString());
    const QByteArray bytes = text.toUtf8();
    // The size comparison comes first, so a short write is never committed.
    if (file.write(bytes) != bytes.size() || !file.commit()) throw Error::writeFailed(path, file.errorString());
}

// --- input checks: refuse what cannot be written, before anything is read or written ----

// Frame values are rounded to 64-bit integers after normalising (x + width may double a
// value), so each must stay below half the signed 64-bit range.
constexpr double kMaxWholeNumber = 9.2e18;

// Infinity and NaN have no whole-number form, and formatNumber would print them as words into the
// XML.
void requireFinite(double value, const char* what) {
    if (!std::isfinite(value))
        throw Error::invalidInput(QStringLiteral("%1 is not a finite number").arg(QLatin1String(what)));
}

// Must run before formatFrame, which rounds to 64-bit integers without a range check of its own.
void checkFrame(const QRectF& frame) {
    for (double v : {frame.x(), frame.y(), frame.width(), frame.height()}) {
        requireFinite(v, "frame");
        // The limit for one value is therefore 4.6e18: 4.7e18 doubles to 9.4e18 and is refused,
        // 4.5e18 doubles to 9.0e18 and passes.
        if (std::fabs(v) * 2 >= kMaxWholeNumber)
            throw Error::invalidInput(QStringLiteral("frame is outside the writable range"));
    }
}

void checkColor(const KivoColor& color) {
    for (double c : color.components) requireFinite(c, "colour component");
}

void checkDecorations(const std::optional<KivoShadowAttrs>& shadow, const std::optional<KivoBorderAttrs>& border,
                      const std::optional<KivoBackgroundAttrs>& background) {
    if (shadow) {
        requireFinite(shadow->blur, "shadow blur");
        requireFinite(shadow->offset.width(), "shadow offset");
        requireFinite(shadow->offset.height(), "shadow offset");
        checkColor(shadow->color);
    }
    if (border) {
        requireFinite(border->width, "border width");
        checkColor(border->color);
    }
    if (background) checkColor(background->color);
}

// Serves textbox and stamp edits alike, as both name these fields the same. An edit that is not
// set is not checked, because nothing will be written for it.
template <typename Edits>
void checkTextEdits(const Edits& edits) {
    if (edits.fontSize) requireFinite(*edits.fontSize, "font size");
    if (edits.rotation) requireFinite(*edits.rotation, "rotation");
    if (edits.color) checkColor(*edits.color);
    checkDecorations(edits.shadow, edits.border, edits.background);
}

// --- the layer-edit pass --------------------------------------------------------------

template <typename Value>
void checkLargestKey(const std::map<int, Value>& edits, size_t count) {
    // The map is sorted, so its last key is the largest and one comparison covers all of them.
    // With 3 spans, key 2 passes and key 3 throws. This happens before the first replacement, so a
    // stage applies either all its edits or none.
    if (edits.empty()) return;
    const int largest = edits.rbegin()->first;
    if (largest >= 0 && size_t(largest) >= count) throw Error::layerCountMismatch(qint64(count), largest);
}

// Applies `replace(index, span)` to the spans addressed by `edits`, from the last to the
// first, so that a replacement never moves a span still to be applied.
template <typename Value, typename Replace>
void applyBackwards(QString& text, const std::vector<Span>& spans, const std::map<int, Value>& edits, Replace replace) {
    checkLargestKey(edits, spans.size());
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        // Negative keys are skipped silently here and also pass checkLargestKey; deleteLayer, in
        // contrast, refuses a negative index.
        if (it->first < 0) continue;
        const Span span = spans[size_t(it->first)];
        const QString replacement = replace(text.mid(span.start, span.length), it->second);
        text.replace(span.start, span.length, replacement);
    }
}

// Rewrites whole layer blocks: `replace` receives the current text of a block and returns the new
// one.
template <typename Value, typename Replace>
void blockStage(QString& text, const std::map<int, Value>& edits, Replace replace) {
    if (edits.empty()) return;
    // The spans are searched anew in the current text, because an earlier stage may have changed
    // lengths and moved every later block.
    applyBackwards(text, allSpans(compileOrThrow(kBlockPattern), text, 0), edits, replace);
}

// Like blockStage, but swaps only the attribute value caught by group 1; the new value does not
// depend on the old one.
template <typename Value, typename Format>
void attributeStage(QString& text, const QString& pattern, const std::map<int, Value>& edits, Format format) {
    if (edits.empty()) return;
    applyBackwards(text, allSpans(compileOrThrow(pattern), text, 1), edits,
                   [&](const QString&, const Value& value) { return format(value); });
}

// Inserts the value as it is. Callers escape free text first; numbers, hex colours and yes/no
// contain nothing that needs it.
QString elementText(const QString& name, const QString& value) {
    return QLatin1Char('<') + name + QLatin1Char('>') + value + QStringLiteral("</") + name + QLatin1Char('>');
}

// The first match of `pattern` in `block` replaced by `replacement(match)`; nothing when absent.
template <typename Build>
std::optional<QString> replaceFirst(const QString& block, const QString& pattern, Build replacement) {
    const QRegularExpression expression = compile(pattern);
    // "Cannot compile" and "not found" look the same to the caller, which then adds the element or
    // keeps the block.
    if (!expression.isValid()) return std::nullopt;
    const auto match = expression.match(block);
    if (!match.hasMatch()) return std::nullopt;
    QString out = block;
    // Replaces by position with plain text, so a value containing "\1" is written literally and
    // not read as a reference to a capture group.
    out.replace(match.capturedStart(), match.capturedLength(), replacement(match));
    return out;
}

// The name goes into the pattern unescaped, so it must not contain characters with a meaning in
// regular expressions; the callers pass fixed element names. An element with attributes or nested
// elements does not match.
QString simpleChildPattern(const QString& name) {
    return QLatin1Char('<') + name + QStringLiteral(">[^<]*</") + name + QLatin1Char('>');
}

// The "replace" way: an existing attribute-less element gets the new value; nothing is added.
QString replaceChild(const QString& block, const QString& name, const QString& value) {
    return replaceFirst(block, simpleChildPattern(name), [&](const auto&) { return elementText(name, value); })
        .value_or(block);
}

// The "set" way: replace, or add as the block's last child line.
QString setChild(const QString& block, const QString& name, const QString& value) {
    // When nothing matches, the new element is added at the end of the block. The parser lets the
    // last element of a name win, so the added value is the one it reads.
    if (auto out = replaceFirst(block, simpleChildPattern(name), [&](const auto&) { return elementText(name, value); }))
        return *out;
    return KivoTemplateSerializer::insertChild(block, elementText(name, value));
}

// Both tags are captured and put back, so the size and other attributes survive and just the text
// between them changes. A block without a font element is returned unchanged.
QString setFontName(const QString& block, const QString& name) {
    return replaceFirst(block, QStringLiteral(R"re((<font\b[^>]*>)[^<]*(</font>))re"),
                        [&](const QRegularExpressionMatch& m) {
                            return m.captured(1) + KivoTemplateSerializer::escapeText(name) + m.captured(2);
                        })
        .value_or(block);
}

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

// Rows shared by both editors, from the font name on.
template <typename Edits>
QString applyTextStyle(QString block, const Edits& edits) {
    using S = KivoTemplateSerializer;
    // Each step works on the result of the one before. Font name and size only change an existing
    // font element, while the later rows add their element when it is missing, so this order is
    // also the order in which new lines appear.
    if (edits.fontName) block = setFontName(block, *edits.fontName);
    if (edits.fontSize) block = S::setFontSize(block, *edits.fontSize);
    if (edits.color) block = setChild(block, QStringLiteral("color"), S::hexColor(*edits.color));
    // Escaped like every other text: an alignment holding "<" would otherwise inject markup.
    if (edits.textAlignment) block = setChild(block, QStringLiteral("textAlignment"), S::escapeText(*edits.textAlignment));
    if (edits.rotation) block = setChild(block, QStringLiteral("rotation"), S::formatNumber(*edits.rotation));
    if (edits.shadow) block = S::replaceOrInsertChild(block, QStringLiteral("shadow"), S::shadowElement(*edits.shadow));
    if (edits.border) block = S::replaceOrInsertChild(block, QStringLiteral("border"), S::borderElement(*edits.border));
    if (edits.background)
        block = S::replaceOrInsertChild(block, QStringLiteral("background"), S::backgroundElement(*edits.background));
    return block;
}

// All values go into one arg call, which fills the places in a single pass; a "%2" inside a value
// would stay plain text. fontElement relies on this for font names.
QString layerStartTag(const char* type, const QRectF& frame, qint64 zindex) {
    return QStringLiteral("<layer type=\"%1\" frame=\"%2\" zindex=\"%3\">")
        .arg(QLatin1String(type), KivoTemplateSerializer::formatFrame(frame), QString::number(zindex));
}

QString line(const QString& indent, const QString& text) { return indent + text + QLatin1Char('\n'); }

// The fixed-indentation block of an image, textbox or stamp layer.
QString fixedBlock(const char* type, const QRectF& frame, qint64 zindex, const std::vector<QString>& children) {
    // Eight and twelve spaces whatever the file uses; appendGraphicLayer instead follows the
    // indentation of the closing layout tag.
    const QString outer(8, QLatin1Char(' '));
    const QString inner(12, QLatin1Char(' '));
    QString block = line(outer, layerStartTag(type, frame, zindex));
    for (const QString& child : children) block += line(inner, child);
    return block + line(outer, QStringLiteral("</layer>"));
}

QString fontElement(double size, const QString& name) {
    return QStringLiteral("<font size=\"%1\">%2</font>")
        .arg(KivoTemplateSerializer::formatNumber(size), KivoTemplateSerializer::escapeText(name));
}

// The children that textbox and stamp layers share, in file order. The colour arrives as caller
// text and not as a KivoColor, so it is escaped like the rest.
std::vector<QString> textChildren(const QString& firstName, const QString& first, const QString& fontName,
                                  double fontSize, const QString& colorHex, const QString& textAlignment) {
    using S = KivoTemplateSerializer;
    return {elementText(firstName, S::escapeText(first)), fontElement(fontSize, fontName),
            elementText(QStringLiteral("color"), S::escapeText(colorHex)),
            elementText(QStringLiteral("textAlignment"), S::escapeText(textAlignment))};
}

} // namespace

// --- error -------------------------------------------------------------------------------

Error::SerializerError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

Error Error::cannotReadSource(const QString& path, const std::optional<QString>& underlying) {
    QString message = QStringLiteral("Could not read source XML at ") + path;
    if (underlying) message += QStringLiteral(": ") + *underlying;
    return Error(Kind::cannotReadSource, message);
}

Error Error::layerCountMismatch(qint64 found, qint64 requestedMaxIndex) {
    return Error(Kind::layerCountMismatch, QStringLiteral("XML has %1 <layer> elements but edit references index %2")
                                               .arg(found)
                                               .arg(requestedMaxIndex));
}

Error Error::writeFailed(const QString& path, const QString& underlying) {
    return Error(Kind::writeFailed, QStringLiteral("Failed to write ") + path + QStringLiteral(": ") + underlying);
}

Error Error::regexInitFailed() {
    return Error(Kind::regexInitFailed, QStringLiteral("Internal: frame-attribute regex failed to compile"));
}

Error Error::invalidInput(const QString& detail) {
    return Error(Kind::invalidInput, QStringLiteral("Invalid template edit: ") + detail);
}

// --- text formats ------------------------------------------------------------------------

QString KivoTemplateSerializer::escapeText(const QString& text) {
    QString out = text;
    // The ampersand has to go first. Done later, it would escape the ampersands that the other two
    // replacements have just added.
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString KivoTemplateSerializer::formatNumber(double value) {
    // Whole values are written without a decimal point, so 12.0 gives "12" and 12.5 falls through
    // to "12.5". The limit keeps the cast well inside the 64-bit range; it also turns infinity
    // away, which equals its own truncation.
    if (value == std::trunc(value) && std::fabs(value) < 1e9) return QString::number(qint64(value));
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 is written as "0.3".
    return QString::asprintf("%.15g", value);
}

QString KivoTemplateSerializer::formatFrame(const QRectF& frame) {
    // A negative width or height is turned into a positive one with the origin moved: x 10, y 20,
    // width -4, height 6 becomes "{{6, 20}, {4, 6}}". Halves then round away from zero, 2.5 to 3
    // and -2.5 to -3.
    const QRectF r = frame.normalized();
    auto whole = [](double v) { return QString::number(std::llround(v)); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(whole(r.x()), whole(r.y()), whole(r.width()), whole(r.height()));
}

QString KivoTemplateSerializer::hexColor(const KivoColor& color) {
    const auto& c = color.components;
    double red = 0, green = 0, blue = 0, alpha = 1;
    // Four or more components are read as red, green, blue and alpha, and two as grey and alpha:
    // {0.5, 1} gives 127.5, rounded to 128, and so "#808080FF". Any other count gives opaque
    // black.
    if (c.size() >= 4) {
        red = c[0], green = c[1], blue = c[2], alpha = c[3];
    } else if (c.size() == 2) {
        red = green = blue = c[0];
        alpha = c[1];
    }
    auto byte = [](double component) {
        // NaN passes through clamp unchanged, and converting it to int is undefined, so it is
        // caught first. Values outside 0 to 1 end at the nearest limit: 1.2 gives 306 and is cut
        // to 255.
        if (std::isnan(component)) return 0;
        return int(std::clamp(std::round(component * 255), 0.0, 255.0));
    };
    return QString::asprintf("#%02X%02X%02X%02X", byte(red), byte(green), byte(blue), byte(alpha));
}

// --- block editors -----------------------------------------------------------------------

QString KivoTemplateSerializer::insertChild(const QString& block, const QString& element) {
    const QRegularExpression closing = compile(kLayerClosePattern);
    const auto match = closing.match(block);
    if (!match.hasMatch()) return block;
    QString out = block;
    // The match starts at the beginning of the line, before the indentation, so the closing tag
    // keeps its own.
    out.insert(match.capturedStart(), match.captured(1) + QStringLiteral("    ") + element + QLatin1Char('\n'));
    return out;
}

QString KivoTemplateSerializer::replaceOrInsertChild(const QString& block, const QString& name, const QString& element) {
    // Unlike simpleChildPattern this accepts attributes, since decorations carry them. The whole
    // old element goes, so `element` must bring every attribute that should remain.
    const QString pattern = QLatin1Char('<') + name + QStringLiteral(R"re(\b[^>]*>[^<]*</)re") + name + QLatin1Char('>');
    if (auto out = replaceFirst(block, pattern, [&](const auto&) { return element; })) return *out;
    return insertChild(block, element);
}

QString KivoTemplateSerializer::setFontSize(const QString& block, double size) {
    const QString number = formatNumber(size);
    // First choice: a size attribute is there, and only its value is swapped. The second pattern
    // below is for a font tag without one.
    if (auto out = replaceFirst(block, QStringLiteral(R"re((<font\b[^>]*\bsize=")[^"]*("))re"),
                                [&](const QRegularExpressionMatch& m) { return m.captured(1) + number + m.captured(2); }))
        return *out;
    return replaceFirst(block, QStringLiteral(R"re(<font\b([^>]*)>)re"),
                        [&](const QRegularExpressionMatch& m) {
                            // The new attribute goes after the existing ones: bold="yes" becomes
                            // bold="yes" size="14". A bare self-closing tag captures only the
                            // slash, which is cut off here and put back behind the size.
                            QString attributes = m.captured(1);
                            // A self-closing tag keeps its slash at the end, after the new attribute.
                            const bool selfClosing = attributes.endsWith(QLatin1Char('/'));
                            if (selfClosing) attributes.chop(1);
                            attributes = attributes.trimmed();
                            const QString close = selfClosing ? QStringLiteral("/>") : QStringLiteral(">");
                            const QString sizeAttribute = QStringLiteral("size=\"") + number + QLatin1Char('"');
                            if (attributes.isEmpty()) return QStringLiteral("<font ") + sizeAttribute + close;
                            return QStringLiteral("<font ") + attributes + QLatin1Char(' ') + sizeAttribute + close;
                        })
        .value_or(block);
}

// The on/off state is the element's text, so a shadow that is switched off still keeps its blur,
// colour and offset in the file. The attribute names are those KivoTemplateParser::startElement
// reads.
QString KivoTemplateSerializer::shadowElement(const KivoShadowAttrs& s) {
    return QStringLiteral("<shadow blur=\"%1\" color=\"%2\" offset=\"{%3, %4}\">%5</shadow>")
        .arg(formatNumber(s.blur), hexColor(s.color), formatNumber(s.offset.width()), formatNumber(s.offset.height()),
             yesNo(s.enabled));
}

QString KivoTemplateSerializer::borderElement(const KivoBorderAttrs& b) {
    return QStringLiteral("<border clipsContent=\"%1\" color=\"%2\" width=\"%3\">%4</border>")
        .arg(yesNo(b.clipsContent), hexColor(b.color), formatNumber(b.width), yesNo(b.enabled));
}

QString KivoTemplateSerializer::backgroundElement(const KivoBackgroundAttrs& b) {
    return QStringLiteral("<background color=\"%1\">%2</background>").arg(hexColor(b.color), yesNo(b.enabled));
}

QString KivoTemplateSerializer::applyTextboxEdits(const QString& block, const TextboxEdits& edits) {
    QString out = block;
    // The string is replaced only where the element already exists, while applyStampEdits adds a
    // missing one.
    if (edits.string) out = replaceChild(out, QStringLiteral("string"), escapeText(*edits.string));
    return applyTextStyle(out, edits);
}

// Applies the stamp's own fields first and the shared style after them. Each unset field leaves
// its element as it is.
QString KivoTemplateSerializer::applyStampEdits(const QString& block, const StampEdits& edits) {
    QString out = block;
    if (edits.key) out = setChild(out, QStringLiteral("key"), escapeText(*edits.key));
    if (edits.stringFormat) out = setChild(out, QStringLiteral("string"), escapeText(*edits.stringFormat));
    if (edits.prefixString) out = setChild(out, QStringLiteral("prefixString"), escapeText(*edits.prefixString));
    if (edits.hideExtension) out = setChild(out, QStringLiteral("hideExtension"), yesNo(*edits.hideExtension));
    if (edits.hideImageNumber) out = setChild(out, QStringLiteral("hideImageNumber"), yesNo(*edits.hideImageNumber));
    return applyTextStyle(out, edits);
}

// --- entry points ------------------------------------------------------------------------

void KivoTemplateSerializer::saveFrameEdits(const QString& source, const QString& target,
                                            const std::map<int, QRectF>& edits) {
    // The empty maps make the other stages return at once; the file is still read and written.
    saveLayerEdits(source, target, edits, {}, {}, {}, {});
}

// Runs one stage per kind of edit on a single text in memory. No stage adds or removes a layer, so
// the indices of later stages are not shifted by earlier ones. An index beyond the end throws in
// its stage, before anything is written, even if earlier stages have already changed the text in
// memory.
void KivoTemplateSerializer::saveLayerEdits(const QString& source, const QString& target,
                                            const std::map<int, QRectF>& frameEdits,
                                            const std::map<int, QString>& filepathEdits,
                                            const std::map<int, qint64>& zindexEdits,
                                            const std::map<int, TextboxEdits>& textboxEdits,
                                            const std::map<int, StampEdits>& stampEdits) {
    // Z-indexes need no check, as every 64-bit integer can be written, and file paths are escaped.
    for (const auto& [index, frame] : frameEdits) checkFrame(frame);
    for (const auto& [index, edits] : textboxEdits) checkTextEdits(edits);
    for (const auto& [index, edits] : stampEdits) checkTextEdits(edits);

    QString text = readSource(source);
    if (!filepathEdits.empty()) {
        // Compiled once here and shared by all the blocks the stage visits.
        const QRegularExpression filepath = compileOrThrow(kFilepathPattern);
        blockStage(text, filepathEdits, [&](const QString& block, const QString& path) {
            const auto match = filepath.match(block);
            // A layer without a plain filepath element stays as it is; none is added.
            if (!match.hasMatch()) return block;
            QString out = block;
            out.replace(match.capturedStart(), match.capturedLength(), elementText(QStringLiteral("filepath"), escapeText(path)));
            return out;
        });
    }
    attributeStage(text, kZindexPattern, zindexEdits, [](qint64 z) { return QString::number(z); });
    attributeStage(text, kFramePattern, frameEdits, [](const QRectF& frame) { return formatFrame(frame); });
    blockStage(text, textboxEdits, [](const QString& block, const TextboxEdits& e) { return applyTextboxEdits(block, e); });
    blockStage(text, stampEdits, [](const QString& block, const StampEdits& e) { return applyStampEdits(block, e); });
    writeTarget(target, text);
}

// Removes the index-th layer block in document order, counting from 0 and whatever its type. The
// layers behind it move down by one, so indices a caller still holds for them must be adjusted.
void KivoTemplateSerializer::deleteLayer(const QString& source, const QString& target, int index) {
    if (index < 0) throw Error::invalidInput(QStringLiteral("layer index %1 is negative").arg(index));
    QString text = readSource(source);
    const auto blocks = allSpans(compileOrThrow(kBlockPattern), text, 0);
    if (size_t(index) >= blocks.size()) throw Error::layerCountMismatch(qint64(blocks.size()), index);
    const Span block = blocks[size_t(index)];
    // The cut is widened to the blanks before the block and one line feed after it, so that a
    // layer on lines of its own leaves no empty line. With 8 spaces of indentation, a block found
    // at 120 is cut from 112.
    qsizetype start = block.start;
    while (start > 0 && (text[start - 1] == QLatin1Char(' ') || text[start - 1] == QLatin1Char('\t'))) --start;
    qsizetype end = block.start + block.length;
    // The size test comes first, since the block may end exactly at the end of the text.
    if (end < text.size() && text[end] == QLatin1Char('\n')) ++end;
    text.remove(start, end - start);
    writeTarget(target, text);
}

namespace {
// The first line that begins (after blanks) with </layout>; throws when there is none.
QRegularExpressionMatch layoutClose(const QString& text) {
    const auto match = compileOrThrow(kLayoutClosePattern).match(text);
    if (!match.hasMatch()) throw Error::regexInitFailed();
    return match;
}
} // namespace

// The block is inserted at the start of the closing tag's line, so it must consist of whole lines
// ending in a line feed. It goes in as it is; its texts must already be escaped.
void KivoTemplateSerializer::insertBeforeLayoutClose(const QString& block, const QString& source, const QString& target) {
    QString text = readSource(source);
    text.insert(layoutClose(text).capturedStart(), block);
    writeTarget(target, text);
}

void KivoTemplateSerializer::appendGraphicLayer(const QString& source, const QString& target, QRectF frame,
                                                qint64 zindex, const QString& filepath, bool hasMovableFrame,
                                                bool hasReplaceableContent) {
    checkFrame(frame);
    QString text = readSource(source);
    const auto close = layoutClose(text);
    // Follows the file's own indentation: a closing layout tag at the left margin puts the layer
    // at 4 spaces and its children at 8.
    const QString outer = close.captured(1) + QString(4, QLatin1Char(' '));
    const QString inner = close.captured(1) + QString(8, QLatin1Char(' '));
    QString block = line(outer, layerStartTag("graphic", frame, zindex));
    block += line(inner, elementText(QStringLiteral("filepath"), escapeText(filepath)));
    // Flags are written only when set, because the parser takes a missing one as false.
    if (hasMovableFrame) block += line(inner, QStringLiteral("<hasMovableFrame>yes</hasMovableFrame>"));
    if (hasReplaceableContent) block += line(inner, QStringLiteral("<hasReplaceableContent>yes</hasReplaceableContent>"));
    block += line(outer, QStringLiteral("</layer>"));
    // The position found by layoutClose is still valid, as the text has not changed since.
    text.insert(close.capturedStart(), block);
    writeTarget(target, text);
}

void KivoTemplateSerializer::appendImageLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                              const QString& key, const QString& filepath) {
    // The frame is checked before fixedBlock formats it and before the source is opened.
    checkFrame(frame);
    insertBeforeLayoutClose(fixedBlock("image", frame, zindex,
                                       {elementText(QStringLiteral("key"), escapeText(key)),
                                        elementText(QStringLiteral("filepath"), escapeText(filepath))}),
                            source, target);
}

void KivoTemplateSerializer::appendTextboxLayer(const QString& source, const QString& target, QRectF frame,
                                                qint64 zindex, const QString& string, const QString& fontName,
                                                double fontSize, const QString& colorHex, const QString& textAlignment) {
    checkFrame(frame);
    // The size passes through formatNumber, which would otherwise print NaN or infinity into the
    // font tag.
    requireFinite(fontSize, "font size");
    insertBeforeLayoutClose(
        fixedBlock("textbox", frame, zindex,
                   textChildren(QStringLiteral("string"), string, fontName, fontSize, colorHex, textAlignment)),
        source, target);
}

void KivoTemplateSerializer::appendStampLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                              const QString& key, const QString& stringFormat, const QString& fontName,
                                              double fontSize, const QString& colorHex, const QString& textAlignment) {
    checkFrame(frame);
    requireFinite(fontSize, "font size");
    auto children = textChildren(QStringLiteral("string"), stringFormat, fontName, fontSize, colorHex, textAlignment);
    // The key goes in front of the shared children, so a stamp reads key, string, font, colour,
    // alignment. Prefix and hide flags are not written; the parser then takes them as empty and
    // false.
    children.insert(children.begin(), elementText(QStringLiteral("key"), escapeText(key)));
    insertBeforeLayoutClose(fixedBlock("stamp", frame, zindex, children), source, target);
}

} // namespace KivoCore
