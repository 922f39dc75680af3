#pragma once
// Edits a template's XML text in place: finds the spans to change with regular expressions and
// replaces only those, so comments, unknown elements, attribute order, blank lines and
// indentation stay exactly as they were. Every operation reads the whole source file (UTF-8),
// edits the text in memory and writes the whole result to the target atomically; source and
// target may be the same file. A failed operation writes nothing. Layers are addressed by a
// zero-based index in document order over the matches of the pattern the edit kind uses; the
// layer's type is never checked. Runs synchronously on the caller's thread.

#include "KivoCore/KivoTemplateModel.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <exception>
#include <map>
#include <optional>

namespace KivoCore {

class KivoTemplateSerializer {
public:
    class SerializerError : public std::exception {
    public:
        enum class Kind { cannotReadSource, layerCountMismatch, writeFailed, regexInitFailed, invalidInput };
        static SerializerError cannotReadSource(const QString& path, const std::optional<QString>& underlying);
        static SerializerError layerCountMismatch(qint64 found, qint64 requestedMaxIndex);
        static SerializerError writeFailed(const QString& path, const QString& underlying);
        static SerializerError regexInitFailed();
        // A negative layer index, or a number that is not finite or cannot be written.
        static SerializerError invalidInput(const QString& detail);

        Kind kind() const { return m_kind; }
        const QString& errorDescription() const { return m_message; }
        const char* what() const noexcept override { return m_utf8.constData(); }

    private:
        SerializerError(Kind kind, QString message);
        Kind m_kind;
        QString m_message;
        QByteArray m_utf8;
    };

    // Absent fields leave that property of the layer unchanged.
    struct TextboxEdits {
        std::optional<QString> string;
        std::optional<QString> fontName;
        std::optional<double> fontSize;
        std::optional<KivoColor> color;
        std::optional<QString> textAlignment;
        std::optional<double> rotation;
        std::optional<KivoShadowAttrs> shadow;
        std::optional<KivoBorderAttrs> border;
        std::optional<KivoBackgroundAttrs> background;
        bool operator==(const TextboxEdits&) const = default;
    };

    struct StampEdits {
        std::optional<QString> key;
        std::optional<QString> stringFormat;
        std::optional<QString> prefixString;
        std::optional<bool> hideExtension;
        std::optional<bool> hideImageNumber;
        std::optional<QString> fontName;
        std::optional<double> fontSize;
        std::optional<KivoColor> color;
        std::optional<QString> textAlignment;
        std::optional<double> rotation;
        std::optional<KivoShadowAttrs> shadow;
        std::optional<KivoBorderAttrs> border;
        std::optional<KivoBackgroundAttrs> background;
        bool operator==(const StampEdits&) const = default;
    };

    // --- entry points: file paths in, SerializerError thrown -----------------------------

    static void saveFrameEdits(const QString& source, const QString& target, const std::map<int, QRectF>& edits);
    static void saveLayerEdits(const QString& source, const QString& target, const std::map<int, QRectF>& frameEdits,
                               const std::map<int, QString>& filepathEdits, const std::map<int, qint64>& zindexEdits,
                               const std::map<int, TextboxEdits>& textboxEdits,
                               const std::map<int, StampEdits>& stampEdits);
    static void deleteLayer(const QString& source, const QString& target, int index);

    // New layers go right before the first line that begins (after blanks) with </layout>.
    static void appendGraphicLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                   const QString& filepath, bool hasMovableFrame, bool hasReplaceableContent);
    static void appendImageLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                 const QString& key, const QString& filepath);
    static void appendTextboxLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                   const QString& string, const QString& fontName, double fontSize,
                                   const QString& colorHex, const QString& textAlignment);
    static void appendStampLayer(const QString& source, const QString& target, QRectF frame, qint64 zindex,
                                 const QString& key, const QString& stringFormat, const QString& fontName,
                                 double fontSize, const QString& colorHex, const QString& textAlignment);
    static void insertBeforeLayoutClose(const QString& block, const QString& source, const QString& target);

    // --- text formats ---------------------------------------------------------------------

    // "&", "<", ">" as entities (an existing entity is escaped again); quotes left alone.
    static QString escapeText(const QString& text);
    // Whole numbers below 1e9 in magnitude as integers, else "%.15g". Finite input only.
    static QString formatNumber(double value);
    // "{{x, y}, {w, h}}" of the normalised rectangle, each rounded half away from zero.
    static QString formatFrame(const QRectF& frame);
    // "#RRGGBBAA" from the component list (grey-and-alpha pairs widened; other counts black).
    static QString hexColor(const KivoColor& color);

    // --- block editors: one layer block's text in, its new text out; never fail ---------

    static QString applyTextboxEdits(const QString& block, const TextboxEdits& edits);
    static QString applyStampEdits(const QString& block, const StampEdits& edits);
    // `element` is the whole child element text, added as the block's last child line.
    static QString insertChild(const QString& block, const QString& element);
    static QString replaceOrInsertChild(const QString& block, const QString& name, const QString& element);
    static QString setFontSize(const QString& block, double size);
    static QString shadowElement(const KivoShadowAttrs& shadow);
    static QString borderElement(const KivoBorderAttrs& border);
    static QString backgroundElement(const KivoBackgroundAttrs& background);
};

} // namespace KivoCore
