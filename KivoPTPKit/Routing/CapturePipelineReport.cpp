// The capture pipeline report of CaptureSaveHealth: a plain-text snapshot of what decides
// whether a photo reaches the save folder, for the clipboard and the log.
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoCore/ByteCount.h"

#include "KivoLog/Log.h"
#include "KivoLog/RotatingFileLogSink.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace KivoPTPKit {

namespace {

constexpr qint64 logWindow = 131072;
constexpr int fileLinesShown = 20;

// The four plain states return from the switch; an error breaks out of it and is built below from
// its message, so a message of disk "A" comes out as error("disk \"A\"").
QString stateText(const PTPConnectionState& state) {
    switch (state.kind()) {
    case PTPConnectionState::Kind::disconnected: return QStringLiteral("disconnected");
    case PTPConnectionState::Kind::searching: return QStringLiteral("searching");
    case PTPConnectionState::Kind::connecting: return QStringLiteral("connecting");
    case PTPConnectionState::Kind::connected: return QStringLiteral("connected");
    case PTPConnectionState::Kind::error: break;
    }
    // The message as a quoted string literal.
    QString quoted = QStringLiteral("\"");
    // Each character is translated once on its own, so a backslash added here is never escaped
    // again. Turning line breaks into two visible characters keeps the state on one line of the
    // report.
    for (const QChar c : state.errorMessage()) {
        if (c == u'"' || c == u'\\') quoted += u'\\' + QString(c);
        else if (c == u'\n') quoted += QStringLiteral("\\n");
        else if (c == u'\r') quoted += QStringLiteral("\\r");
        else if (c == u'\t') quoted += QStringLiteral("\\t");
        else quoted += c;
    }
    return QStringLiteral("error(") + quoted + QStringLiteral("\")");
}

// Holds one locale for the whole report, so dates and sizes in different sections are written
// alike. Times are converted to local time first.
struct Formats {
    QLocale locale;
    QString date(const QDateTime& when) const {
        return locale.toString(when.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // The clamp must come before the cast: a count of -1 would otherwise turn into
    // 18446744073709551615 bytes.
    QString bytes(qint64 count) const { return KivoCore::ByteCount::text(quint64(std::max<qint64>(0, count)), locale); }
};

// Called twice with the same list, once per placement, and skips the sections meant for the other
// call. Sections of one placement keep the order in which the host gave them.
void appendSections(QStringList& out, const QList<CaptureSaveHealth::PipelineReportSection>& extra,
                    CaptureSaveHealth::PipelineReportSection::Placement placement) {
    for (const auto& section : extra) {
        if (section.placement != placement) continue;
        if (!section.title.isEmpty()) out << QString() << QStringLiteral("--- ") + section.title + QStringLiteral(" ---");
        out << section.lines;
    }
}

// Writes one line per file for the first 20 and sums up the rest: 23 files give 20 lines and then
// "… and 3 more". An empty list adds nothing.
void appendFileLines(QStringList& out, const QList<QUrl>& files, const Formats& formats) {
    for (qsizetype i = 0; i < files.size() && i < fileLinesShown; ++i) {
        const QFileInfo info(files[i].toLocalFile());  // one stat for size and birth time
        // A file can vanish between the listing and this query. It still gets its line, with a
        // size of 0 and "?" for the date.
        const bool known = info.exists();
        const QDateTime born = known ? info.birthTime() : QDateTime();
        // The "?" also stands for an existing file whose file system keeps no birth time, so it
        // does not by itself mean that the file is gone.
        out << QStringLiteral("  ") + info.fileName() + QStringLiteral("  ") + formats.bytes(known ? info.size() : 0) +
                   QStringLiteral("  ") + (born.isValid() ? formats.date(born) : QStringLiteral("?"));
    }
    if (files.size() > fileLinesShown)
        out << QStringLiteral("  … and ") + QString::number(files.size() - fileLinesShown) + QStringLiteral(" more");
}

} // namespace

// Reads only the tail of the file, splits it into lines, keeps those with a marker and finally
// trims to the newest ones. The limit therefore counts matching lines, not lines read.
QStringList CaptureSaveHealth::recentLogLines(const QString& logFile, const QStringList& markers, int limit) {
    QFile file(logFile);
    if (logFile.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    // A file of 300000 bytes is read from offset 168928; one of up to 131072 bytes is read from
    // its start.
    file.seek(size > logWindow ? size - logWindow : 0);
    QByteArray bytes = file.readAll();
    // A read error drops what was already read, so the caller gets either the whole tail or
    // nothing.
    if (file.error() != QFileDevice::NoError) return {};
    // The window may start inside a character: its continuation bytes are dropped, and any
    // other bad byte becomes U+FFFD, so one cut character never costs the whole tail.
    qsizetype start = 0;
    while (start < bytes.size() && (quint8(bytes[start]) & 0xC0) == 0x80) ++start;
    const QString text = QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
    QStringList kept;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // Leaving the loop at the first match keeps a line that holds several markers from being
        // listed twice.
        for (const QString& marker : markers)
            if (line.contains(marker)) {
                kept << line;
                break;
            }
    }
    // Matches are in file order, so the surplus is cut from the front: with 40 matches and a limit
    // of 25, the first 15 go.
    if (kept.size() > limit) kept = kept.mid(kept.size() - limit);
    return kept;
}

// The text up to the save path heading is gathered before the probe and everything after it once
// the probe has finished, so the camera state shown can be older than the folder results. The
// parameters are taken by value because the coroutine still uses them after it was suspended.
QCoro::Task<QString> CaptureSaveHealth::buildPipelineReport(std::optional<QString> appVersion,
                                                           QList<PipelineReportSection> extra) {
    // Watches for the end of this object while the coroutine waits; after the wait no member may
    // be touched before this pointer is checked.
    QPointer<CaptureSaveHealth> self(this);
    const Formats formats;
    QStringList out;
    out << QStringLiteral("=== ") + m_identity.name + QStringLiteral(" Capture Pipeline Report ===");
    out << QStringLiteral("Generated: ") + formats.date(m_now());
    out << QStringLiteral("App: ") + (appVersion ? *appVersion
                                                 : QStringLiteral("v") + m_identity.shortVersion + QStringLiteral(" (") +
                                                       m_identity.buildVersion + u')');
    out << QStringLiteral("Platform: ") + m_identity.platform;
    appendSections(out, extra, PipelineReportSection::Placement::top);

    out << QString() << QStringLiteral("--- Camera ---");
    CanonCameraManager* canon = m_canon.data();
    out << QStringLiteral("State: ") + stateText(canon ? canon->connectionState() : PTPConnectionState());
    const QString name = canon ? canon->cameraName() : QString();
    const QString maker = canon ? canon->cameraManufacturer() : QString();
    out << QStringLiteral("Model: ") + (name.isEmpty() ? QStringLiteral("none") : name) +
               (maker.isEmpty() ? QString() : QStringLiteral(" (") + maker + u')');
    out << QStringLiteral("Card backup slot: ") + (canon ? canon->cardBackupSlot() : QStringLiteral("off"));
    out << QStringLiteral("Lifetime saved-photo count this launch: ") +
               QString::number(canon ? canon->savedPhotoCount() : 0);

    out << QString() << QStringLiteral("--- Save Path ---");
    // The probe queues on the same single worker thread as the others, so the report waits for
    // probes already under way. It also updates lastProbe() and logs its result like any other.
    const ProbeResult probe = co_await runProbe(QStringLiteral("report"));
    // Has to stay ahead of the lines below, which read m_saveTrouble and m_canon.
    if (!self) co_return QString();
    out << QStringLiteral("Folder: ") + probe.path;
    out << QStringLiteral("Writable: ") + (probe.ok ? QStringLiteral("YES") : QStringLiteral("NO — ") + probe.detail);
    // The active camera's photos not in the folder (waiting, left on the camera, lost).
    out << QStringLiteral("Photos not saved: ") + m_saveTrouble.value_or(QStringLiteral("none"));

    canon = m_canon.data();  // the engine may have gone while the probe ran
    out << QString() << QStringLiteral("--- Stranded Photos (scratch folder) ---");
    const QList<QUrl> photos = canon ? canon->ptpScratchOrphanURLs() : QList<QUrl>();
    const std::optional<QString> problem = canon ? canon->ptpScratchProblem() : std::nullopt;
    // A listing problem takes the place of the number, since a count of 0 would read as a folder
    // without stranded photos.
    out << (problem ? QStringLiteral("Count: UNREADABLE — ") + *problem
                    : QStringLiteral("Count: ") + QString::number(photos.size()));
    appendFileLines(out, photos, formats);

    out << QString() << QStringLiteral("--- RAW side-files (scratch folder) ---");
    const QList<QUrl> raws = canon ? canon->ptpScratchRawURLs() : QList<QUrl>();
    // The totals cover all the side files, while the list below them stops at 20. A file that has
    // vanished still counts but adds no bytes.
    const ScratchStats rawTotals = statsOf(raws);
    out << QStringLiteral("Count: ") + QString::number(rawTotals.count) + QStringLiteral("  Total: ") +
               formats.bytes(rawTotals.totalBytes);
    appendFileLines(out, raws, formats);

    // Bottom sections follow the fixed ones above but still come before the log tail, which closes
    // the report.
    appendSections(out, extra, PipelineReportSection::Placement::bottom);

    out << QString() << QStringLiteral("--- Recent capture activity (log tail) ---");
    const auto sink = KivoLog::Log::shared().fileSink();
    // With no log files, value(0) yields an empty name, for which recentLogLines returns no lines;
    // a missing sink ends the same way, and the placeholder below is shown for both.
    const QStringList recent =
        sink ? recentLogLines(sink->allLogFiles().value(0), {QStringLiteral("[E]"), QStringLiteral("[ptp.download]")}, 25)
             : QStringList();
    out << (recent.isEmpty() ? QStringList{QStringLiteral("(no matching lines in current log)")} : recent);
    co_return out.join(u'\n');
}

} // namespace KivoPTPKit
