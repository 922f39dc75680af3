/*
 * Works out the text of a stamp from its key and the context. resolveStampValue asks stampValue
 * for the bare value, which picks a helper or a context field by key, and then puts the prefix in
 * front. An absent value travels up as nullopt and suppresses the prefix too, whereas an empty but
 * present value still yields the prefix alone.
 */
#include "KivoCore/KivoStampValue.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace KivoCore {

namespace {

// The file name shaped by the stamp's two hide flags.
QString shapedFilename(const QString& filename, bool hideExtension, bool hideImageNumber) {
    // A dot in first position does not start an extension, so ".photo" is all stem.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? filename.left(dot) : filename;
    const QString extension = dot > 0 ? filename.mid(dot + 1) : QString();
    if (hideImageNumber) {
        // Only the last underscore and digits at the end of the stem go: "IMG_12_0042.jpg" becomes
        // "IMG_12.jpg", or "IMG_12" when the extension is hidden as well.
        static const QRegularExpression imageNumber(QStringLiteral("_[0-9]+$"));
        const auto match = imageNumber.match(stem);
        if (match.hasMatch()) {
            const QString cut = stem.left(match.capturedStart());
            if (hideExtension || extension.isEmpty()) return cut;
            return cut + QLatin1Char('.') + extension;
        }
    }
    return hideExtension ? stem : filename;
}

QString formatDate(const QDateTime& moment, const QString& qtFormat) {
    return QLocale().toString(moment.toLocalTime(), qtFormat);
}

std::optional<QString> dateValue(const QString& style, const QDateTime& now) {
    if (style == QLatin1String("shortDate")) return formatDate(now, QStringLiteral("MM-dd-yyyy"));
    if (style == QLatin1String("abrevDate")) return formatDate(now, QStringLiteral("ddd, MMM d, yyyy"));
    if (style == QLatin1String("longDate")) return formatDate(now, QStringLiteral("dddd, MMMM d, yyyy"));
    // Any other style is itself the text shown; the comparison is case-sensitive, unlike that of
    // the stamp key.
    return style;
}

// Picks one underscore-separated piece of the stem by letter. For "team_red_07.jpg",
// customfilenamepart_b has index 1 and gives "red", while customfilenamepart_d has index 3 and
// gives nothing, as there are three pieces. The key must already be in lower case.
std::optional<QString> filenamePart(QString key, const std::optional<QString>& filename) {
    if (!filename) return std::nullopt;
    key.remove(QStringLiteral("customfilenamepart_"));
    static const QStringList names {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("d"), QStringLiteral("e")};
    const qsizetype index = names.indexOf(key);
    if (index < 0) return std::nullopt;
    const qsizetype dot = filename->lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? filename->left(dot) : *filename;
    const QStringList parts = stem.split(QLatin1Char('_'));
    if (index >= parts.size()) return std::nullopt;
    return parts[index];
}

std::optional<QString> stampValue(const KivoStampLayer& stamp, const KivoStampContext& context) {
    const QString key = stamp.key.toLower();
    if (key == QLatin1String("filename")) {
        if (!context.filename) return std::nullopt;
        return shapedFilename(*context.filename, stamp.hideExtension, stamp.hideImageNumber);
    }
    if (key == QLatin1String("date")) return dateValue(stamp.stringFormat, context.now);
    if (key == QLatin1String("time")) return formatDate(context.now, QStringLiteral("h:mm:ss AP"));
    if (key == QLatin1String("groupcode")) return context.groupCode;
    if (key.startsWith(QLatin1String("package"))) return context.packageName;
    if (key.startsWith(QLatin1String("template"))) return context.templateName;
    if (key.startsWith(QLatin1String("customfilenamepart"))) return filenamePart(key, context.filename);
    return std::nullopt;
}

} // namespace

// The values follow the member order of the struct. Because now is fixed at the first call, a
// caller that wants the current time in its stamps must build its own context.
const KivoStampContext& KivoStampContext::empty() {
    static const KivoStampContext context {std::nullopt, QDateTime::currentDateTime(), std::nullopt, std::nullopt,
                                           std::nullopt};
    return context;
}

std::optional<QString> resolveStampValue(const KivoStampLayer& stamp, const KivoStampContext& context) {
    const auto value = stampValue(stamp, context);
    if (!value) return std::nullopt;
    return stamp.prefixString + *value;
}

} // namespace KivoCore
