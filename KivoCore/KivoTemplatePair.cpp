/*
 * Matches templates that differ only in an orientation word at the end of the file name, and
 * locates folders. parse() splits a name into base and orientation; findSibling() applies it to
 * the current file and to each XML entry beside it, comparing bases without regard to case.
 * kivoFolder() stands apart and picks a place for a named folder.
 */
#include "KivoCore/KivoTemplatePair.h"

#include "KivoCore/KivoXmlEvents.h"
#include "Platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace KivoCore {

namespace {

std::optional<KivoTemplateOrientation> orientationOfWord(const QString& word) {
    static const QStringList landscape {QStringLiteral("ls"), QStringLiteral("l"), QStringLiteral("landscape"),
                                        QStringLiteral("lns")};
    static const QStringList portrait {QStringLiteral("prt"), QStringLiteral("p"), QStringLiteral("portrait")};
    const QString lower = word.toLower();
    if (landscape.contains(lower)) return KivoTemplateOrientation::landscape;
    if (portrait.contains(lower)) return KivoTemplateOrientation::portrait;
    return std::nullopt;
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

} // namespace

// Only the word after the last underscore or space counts: "Card_Blue_LS.xml" gives the base
// "Card_Blue" and landscape. "Card_Blue.xml" is neutral and keeps "Card_Blue" whole, since "blue"
// is no orientation word.
KivoTemplatePair::Name KivoTemplatePair::parse(const QString& filePath) {
    const QString name = kivoNameWithoutExtension(filePath);
    const QString trimmed = trimBlanks(name);
    qsizetype separator = -1;
    for (qsizetype i = trimmed.size() - 1; i >= 0; --i) {
        if (trimmed[i] == QLatin1Char('_') || trimmed[i].isSpace()) {
            separator = i;
            break;
        }
    }
    if (separator < 0) return {name, KivoTemplateOrientation::neutral};
    if (const auto orientation = orientationOfWord(trimmed.mid(separator + 1)))
        return {trimmed.left(separator), *orientation};
    return {name, KivoTemplateOrientation::neutral};
}

std::optional<QString> KivoTemplatePair::findSibling(const QString& currentPath, KivoTemplateOrientation desired) {
    const Name current = parse(currentPath);
    // A file that already has the desired orientation needs no sibling.
    if (current.orient == desired) return std::nullopt;
    const QFileInfo currentInfo(currentPath);
    const QDir folder = currentInfo.absoluteDir();
    if (!folder.exists()) return std::nullopt;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QString currentAbsolute = QDir::cleanPath(currentInfo.absoluteFilePath());
    std::optional<QString> neutral;
    for (const QString& entry : entries) {
        if (QFileInfo(entry).suffix().toLower() != QLatin1String("xml")) continue;
        const Name name = parse(entry);
        if (name.base.toLower() != current.base.toLower()) continue;
        const QString path = QDir::cleanPath(folder.filePath(entry));
        if (name.orient == desired) return path == currentAbsolute ? std::nullopt : std::optional<QString>(path);
        // A neutral file is only a fallback, so the loop goes on looking for an exact match. From
        // "Card_LS.xml" with portrait desired, "Card.xml" is remembered, but a later
        // "Card_PRT.xml" is returned instead. Entries come sorted by name, so the first neutral
        // one is kept.
        if (name.orient == KivoTemplateOrientation::neutral && !neutral) neutral = path;
    }
    // A neutral current file can match itself here, and it must not be reported as its own
    // sibling.
    if (neutral && *neutral != currentAbsolute) return neutral;
    return std::nullopt;
}

// Prefers the shared folder, then the bundled one, each only if it exists. The path under the
// documents folder is returned without that check, so the caller must be ready for it to be
// absent.
QString kivoFolder(const QString& name, const std::optional<QString>& resourceFolder) {
    const QString shared = QDir(Platform::Folders::sharedData()).filePath(name);
    if (QFileInfo::exists(shared)) return shared;
    if (resourceFolder) {
        const QString bundled = QDir(*resourceFolder).filePath(name);
        if (QFileInfo::exists(bundled)) return bundled;
    }
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty string when it cannot determine the location.
    if (documents.isEmpty()) documents = Platform::Folders::home() + QStringLiteral("/Documents");
    return QDir(documents).filePath(name);
}

} // namespace KivoCore
