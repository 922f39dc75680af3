/*
 * Finds template files and turns read failures into an empty result, so callers need not catch
 * parse errors. Both load() and the sample lookup read through readOrNothing. The lookup walks
 * from the shared path to the resource folder, and sample() stores its outcome for the life of the
 * process.
 */
#include "KivoCore/KivoTemplateModel.h"

#include "KivoCore/KivoTemplateParser.h"
#include "KivoLog/Log.h"
#include "Platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace KivoCore {

namespace {
const QString kCategory = QStringLiteral("kivo");
const QString kSampleName = QStringLiteral("sampleKivoTemplate.xml");
const QString kSampleSubpath = QStringLiteral("KIVO/Templates/Preview Templates/ZOREL/sampleKivoTemplate.xml");

void debugLog(const QString& message) { KivoLog::Log::shared().debug(kCategory, message); }

// Only KivoXmlParseError becomes nullopt; any other exception passes through to the caller. Each
// read gets a parser of its own.
std::optional<KivoTemplate> readOrNothing(const QString& path) {
    try {
        return KivoTemplateParser().parse(path);
    } catch (const KivoXmlParseError&) {
        return std::nullopt;
    }
}

QString existsText(bool exists) { return exists ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

KivoGravity kivoGravity(const std::optional<QString>& text) {
    const QString lower = text.value_or(QString()).toLower();
    if (lower == QLatin1String("resizeaspect")) return KivoGravity::resizeAspect;
    if (lower == QLatin1String("resizeaspectfill")) return KivoGravity::resizeAspectFill;
    return KivoGravity::fill;
}

std::optional<KivoTemplate> KivoTemplate::load(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return std::nullopt;
    return readOrNothing(path);
}

// The first file that exists settles the search, even if it does not parse: a broken shared sample
// gives nothing and the bundled copy is not tried.
std::optional<KivoTemplate> KivoTemplate::findSample(const QString& sharedSamplePath,
                                                     const std::optional<QString>& resourceFolder) {
    if (QFileInfo::exists(sharedSamplePath)) {
        debugLog(QStringLiteral("sample: using shared path ") + sharedSamplePath);
        return readOrNothing(sharedSamplePath);
    }
    debugLog(QStringLiteral("sample: shared path missing (%1)").arg(sharedSamplePath));
    if (!resourceFolder) {
        debugLog(QStringLiteral("sample: resource folder is unknown"));
        return std::nullopt;
    }
    const QDir resources(*resourceFolder);
    const QString nested = resources.filePath(kSampleSubpath);
    const bool nestedExists = QFileInfo::exists(nested);
    debugLog(QStringLiteral("sample: checking bundled ") + nested + QStringLiteral(" exists=") + existsText(nestedExists));
    if (nestedExists) return readOrNothing(nested);
    const QString flat = resources.filePath(kSampleName);
    const bool flatExists = QFileInfo::exists(flat);
    debugLog(QStringLiteral("sample: trying flat fallback ") + flat + QStringLiteral(" exists=") + existsText(flatExists));
    if (flatExists) return readOrNothing(flat);
    if (resources.exists()) {
        // Reached only when neither bundled place has the file. The listing is purely for the log,
        // which gets the full count but at most the first 20 names.
        const QStringList names =
            resources.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        debugLog(QStringLiteral("sample: bundle root has %1 entries: %2")
                     .arg(names.size())
                     .arg(names.mid(0, 20).join(QStringLiteral(", "))));
    }
    return std::nullopt;
}

// An empty result is remembered as well, so a sample installed later is not noticed until restart.
// Call this first after the QCoreApplication exists; before that the resource folder is unknown,
// and a lookup that then fails is never repeated.
const std::optional<KivoTemplate>& KivoTemplate::sample() {
    // A function-local static is initialised once even when first used from several threads.
    static const std::optional<KivoTemplate> sample =
        findSample(QDir(Platform::Folders::sharedData()).filePath(kSampleSubpath), kivoInstalledResourceFolder());
    return sample;
}

std::optional<QString> kivoInstalledResourceFolder() {
    // applicationDirPath() needs an application object, so without one the folder counts as
    // unknown.
    if (!QCoreApplication::instance()) return std::nullopt;
    // For an executable in /opt/app/bin this gives /opt/app/share/KivoPtpCamera; cleanPath removes
    // the ".." from the text without following symbolic links.
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/KivoPtpCamera"));
    if (!QFileInfo(folder).isDir()) return std::nullopt;
    return folder;
}

} // namespace KivoCore
