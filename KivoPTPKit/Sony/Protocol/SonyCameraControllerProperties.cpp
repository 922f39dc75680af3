// The property list read and what follows each read: the parse summary, the raw bytes of
// the card-slot properties and the change log. All of it runs in one step after the reply,
// without suspending, so the remembered state is never seen half-updated.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "Platform/Clock.h"

namespace KivoPTPKit {

namespace {

const QString propsCategory = QStringLiteral("sony.props");

// Builds one line that also serves as the change detector in parseAllProperties, so whatever is
// added here decides how often the line is logged. Two entries read from five, with one stepped
// over, give "2 entries parsed of 5 declared, 1 stepped over (array/64-bit: 0x...)".
QString summaryOf(const SonyPropDump& dump)
{
    QString summary = QString::number(dump.props.size()) + QStringLiteral(" entries parsed of ")
        + (dump.declaredCount ? QString::number(*dump.declaredCount) : QStringLiteral("?")) + QStringLiteral(" declared");
    if (!dump.skippedCodes.isEmpty()) {
        QStringList codes;
        for (quint16 c : dump.skippedCodes) codes.append(QStringLiteral("0x") + QString::number(c, 16));
        summary += QStringLiteral(", %1 stepped over (array/64-bit: ").arg(dump.skippedCodes.size())
            + codes.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // Marks a list that broke off before its end, naming the last code reached as the place to
    // start looking. Without a last code it prints 0x0.
    if (dump.stoppedEarly) {
        summary += QStringLiteral(", STOPPED after 0x") + QString::number(dump.lastCode.value_or(0), 16)
            + QStringLiteral(" \u2014 later entries lost");
    }
    return summary;
}

// Shows "?" for a current value that has no u32 form, which keeps it apart from a real 0.
QString descriptionText(const SonyPropDesc& desc)
{
    QStringList choices;
    for (quint32 c : desc.choiceUInt32s()) choices.append(QString::number(c));
    const auto current = desc.currentUInt32();
    return QStringLiteral("type 0x") + QString::number(rawValue(desc.dataType), 16) + QStringLiteral(" getSet ")
        + QString::number(desc.getSet) + QStringLiteral(" enabled ") + QString::number(desc.isEnabled)
        + QStringLiteral(" current ") + (current ? QString::number(*current) : QStringLiteral("?"))
        + QStringLiteral(" choices [") + choices.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString hexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

// Built on the first call and then shared, so the returned reference stays valid for the life of
// the program.
const QSet<quint16>& SonyCameraController::cardSlotCodes()
{
    static const QSet<quint16> codes{SonyPropCode::mediaSlot1Status, SonyPropCode::mediaSlot1RemainingShots,
                                     SonyPropCode::mediaSlot2Status, SonyPropCode::mediaSlot2RemainingShots};
    return codes;
}

// The refusal check comes before any parsing, so a failed read leaves the remembered summary, raw
// bytes and snapshot as they were. The map is moved out last because both logging steps still read
// the dump.
QCoro::Task<QMap<quint16, SonyPropDesc>> SonyCameraController::readAllProperties()
{
    const auto response = co_await sendRetrying(SonyOpCode::sdioGetAllExtDevicePropInfo, QList<quint32>(), std::nullopt, true);
    if (!response.isOK()) throw PTPSession::PTPError::cameraError(response.code);
    // Passing the card-slot codes asks the parser to keep the raw bytes of those entries, which
    // parseAllProperties compares and prints.
    auto dump = SonyPropDesc::parseAllDetailed(response.data, cardSlotCodes());
    parseAllProperties(dump);
    logPropertyChanges(dump.props);
    co_return std::move(dump.props);
}

void SonyCameraController::parseAllProperties(const SonyPropDump& dump)
{
    auto& log = KivoLog::Log::shared();
    QString summary = summaryOf(dump);
    // Polling would otherwise repeat the same line on each read. An empty remembered summary never
    // equals a built one, so the first read is logged.
    if (summary != m_lastParseSummary) {
        m_lastParseSummary = std::move(summary);
        log.debug(propsCategory, QStringLiteral("0x9209: ") + m_lastParseSummary);
    }
    // The maps are compared as a whole: a change in one slot property logs the lines of all four,
    // which shows the slots side by side at one moment.
    if (dump.raw == m_lastBenchRaw) return;
    m_lastBenchRaw = dump.raw;
    // A QSet has no stable order, so the codes are sorted to give the lines the same order each
    // time.
    QList<quint16> codes = cardSlotCodes().values();
    std::sort(codes.begin(), codes.end());
    for (quint16 code : codes) {
        // Bytes and parsed entry are looked up separately, because either can be absent. Missing
        // bytes print as "absent" and a missing entry leaves the text after the brackets empty.
        const auto raw = dump.raw.constFind(code);
        const auto desc = dump.props.constFind(code);
        log.debug(propsCategory, QStringLiteral("0x") + QString::number(code, 16) + QStringLiteral(" raw [")
                                     + (raw != dump.raw.cend() ? hexBytes(*raw) : QStringLiteral("absent"))
                                     + QStringLiteral("] ")
                                     + (desc != dump.props.cend() ? descriptionText(*desc) : QString()));
    }
}

// Compares each read with the one before it, not with the first. A value that goes 1, 2, 1 over
// three reads therefore gives two change lines.
void SonyCameraController::logPropertyChanges(const QMap<quint16, SonyPropDesc>& props)
{
    auto& log = KivoLog::Log::shared();
    auto current = SonyPropDiff::snapshot(props);
    // With no earlier snapshot there is nothing to compare, so the table is logged as the baseline
    // that later change lines build on.
    if (!m_lastSnapshot) {
        const QStringList lines = SonyPropDiff::tableLines(current, 12);
        log.debug(propsCategory, QStringLiteral("full table, %1 properties (code tType eEnabled =value):").arg(current.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            log.debug(propsCategory, QStringLiteral("[%1/%2] ").arg(i + 1).arg(lines.size()) + lines.at(i));
        m_lastSnapshot = std::move(current);
        return;
    }
    // Stores the new snapshot and takes the old one out in one move. This happens before the noise
    // filter runs, so a muted change is still remembered and is not reported again on the next
    // read.
    const SonyPropDiff::Snapshot previous = std::exchange(*m_lastSnapshot, std::move(current));
    // One instant serves all changes of this read, so the filter sees them as simultaneous.
    const QDateTime now = m_clock->now();
    for (const auto& change : SonyPropDiff::changes(previous, *m_lastSnapshot)) {
        // Value changes are always logged; enabled-only flips go through the noise filter.
        switch (m_noise.admit(change, now)) {
        case SonyPropDiff::NoiseFilter::Verdict::log: log.debug(propsCategory, SonyPropDiff::line(change)); break;
        // Logged one last time with the reason, so that the silence which follows is explained in
        // the log. Later changes that the filter answers with muted print nothing.
        case SonyPropDiff::NoiseFilter::Verdict::mute:
            log.debug(propsCategory, SonyPropDiff::line(change) + QStringLiteral(" \u2014 changes on most polls, muted for this session"));
            break;
        case SonyPropDiff::NoiseFilter::Verdict::muted: break;
        }
    }
}

} // namespace KivoPTPKit
