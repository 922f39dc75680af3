/*
 * Turns engine state, property descriptors and raw results into the texts, flags and rows of the
 * bench screen. The functions here keep no state between calls: connection state, poller flag and
 * descriptor come in as arguments. The fixed property table ties the property section together,
 * giving the selection its entry and the choices block its short name. Number parsing and
 * transcript rows are left to BenchRules.
 */
#include "KivoPTPUIKit/NikonDiagnosePresenter.h"

#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"

namespace KivoPTPUIKit {

using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPDataType;

// --- frame -----------------------------------------------------------------------------------

QString NikonDiagnosePresenter::nameLine(const QString& cameraName)
{
    return cameraName.isEmpty() ? QStringLiteral("No Nikon connected") : cameraName;
}

QString NikonDiagnosePresenter::statusLine(const PTPConnectionState& state, bool pollerRunning)
{
    switch (state.kind()) {
    case PTPConnectionState::Kind::disconnected: return QStringLiteral("Disconnected");
    case PTPConnectionState::Kind::searching: return QStringLiteral("Searching for a Nikon (VID 0x04B0)…");
    case PTPConnectionState::Kind::connecting: return QStringLiteral("Connecting…");
    case PTPConnectionState::Kind::connected:
        return QStringLiteral("Connected · poller ") + (pollerRunning ? QStringLiteral("running") : QStringLiteral("STOPPED"));
    case PTPConnectionState::Kind::error: return QStringLiteral("Error: ") + state.errorMessage();
    }
    // The switch has no default, so a kind added to the enum later would end here with an empty
    // line.
    return {};
}

bool NikonDiagnosePresenter::commandsDisabled(const PTPConnectionState& state, bool busy)
{
    // Connecting, searching and error states block commands just as a disconnected one does.
    return !state.isConnected() || busy;
}

std::optional<quint32> NikonDiagnosePresenter::parseBenchNumber(const QString& text)
{
    return BenchRules::parseNumber(text, BenchRules::Trim::blanksOnly);
}

NikonDiagnosePresenter::PollerSwitch NikonDiagnosePresenter::pollerSwitch(bool pollerRunning)
{
    if (pollerRunning)
        return {QStringLiteral("Stop background poller"),
                QStringLiteral("Running — it will eat events before you see them. Stop it to read them by hand."), Tint::warning};
    return {QStringLiteral("Start background poller"), QStringLiteral("Stopped — only the buttons below read events."),
            Tint::success};
}

// --- property section ------------------------------------------------------------------------

const QList<NikonDiagnosePresenter::BenchProperty>& NikonDiagnosePresenter::benchProperties()
{
    // Built on first use and kept, so the returned reference stays valid. Two rules hold for
    // edits: the first entry is the fallback selection, and each label starts with the property's
    // name followed by a space.
    static const QList<BenchProperty> list = {
        {0x5007, QStringLiteral("FNumber (f-stop) 0x5007"), PTPDataType::uint16},
        {0x500D, QStringLiteral("ExposureTime 0x500D"), PTPDataType::uint32},
        {0x500F, QStringLiteral("ISO 0x500F"), PTPDataType::uint16},
        {0x5005, QStringLiteral("WhiteBalance 0x5005"), PTPDataType::uint16},
        {0x5004, QStringLiteral("ImageQuality 0x5004"), PTPDataType::uint8},
        {0x5003, QStringLiteral("ImageSize 0x5003 (string)"), PTPDataType::string},
        {0x500E, QStringLiteral("ExposureProgramMode 0x500E"), PTPDataType::uint16},
        {0x5010, QStringLiteral("ExposureBias 0x5010"), PTPDataType::int16},
        {0x5013, QStringLiteral("StillCaptureMode 0x5013"), PTPDataType::uint16},
        {0x5001, QStringLiteral("BatteryLevel 0x5001"), PTPDataType::uint8},
        {0xD10B, QStringLiteral("RecordingMedia 0xD10B"), PTPDataType::uint8},
        {0xD1A2, QStringLiteral("LiveViewStatus 0xD1A2"), PTPDataType::uint8},
        {0xD1A4, QStringLiteral("LiveViewProhibit 0xD1A4"), PTPDataType::uint32},
        {0xD103, QStringLiteral("MaximumShots 0xD103"), PTPDataType::uint16},
    };
    return list;
}

// A code outside the table selects the first entry, FNumber, so the caller always gets a usable
// property.
NikonDiagnosePresenter::BenchProperty NikonDiagnosePresenter::selectedProperty(quint16 propCode)
{
    for (const auto& p : benchProperties())
        if (p.code == propCode) return p;
    return benchProperties().first();
}

QString NikonDiagnosePresenter::shortPropertyName(quint16 code)
{
    // Takes the text before the first space: "FNumber (f-stop) 0x5007" gives "FNumber".
    for (const auto& p : benchProperties())
        if (p.code == code) return p.label.section(u' ', 0, 0);
    // Codes outside the table are shown as four hex digits, so 0xD1B0 gives "0xD1B0".
    return QString::asprintf("0x%04X", code);
}

std::optional<NikonDiagnosePresenter::ChoicesBlock>
NikonDiagnosePresenter::choicesBlock(const std::optional<KivoPTPKit::NikonPropDesc>& desc, quint16 propCode)
{
    // The descriptor may still be the one read for an earlier selection; its choices must not be
    // offered under another property's name.
    if (!desc || desc->code != propCode) return std::nullopt;
    const QList<quint32> values = desc->choiceUInt32s();
    if (values.isEmpty()) return std::nullopt;
    ChoicesBlock block;
    block.code = desc->code;
    block.dataType = desc->dataType;
    // A read-only property still gets its buttons; only the sentence changes to warn of an error.
    block.sentence = QStringLiteral("Set ") + shortPropertyName(propCode) + QStringLiteral(" to one of the body's ") +
                     QString::number(values.size()) + QStringLiteral(" choices") +
                     (desc->isWritable ? QString() : QStringLiteral(" (body says READ-ONLY right now — expect an error)")) +
                     QStringLiteral(":");
    const std::optional<quint32> current = desc->currentUInt32();
    // Without a readable current value no button is marked as current.
    for (quint32 v : values)
        block.buttons.append({v, KivoPTPKit::NikonPropertyFormatter::label(desc->code, v, {}), current && *current == v});
    return block;
}

bool NikonDiagnosePresenter::rawSetDisabled(const QString& rawValueText, const PTPConnectionState& state, bool busy)
{
    // Needs a number that parses in addition to a connected, idle camera, so an empty or malformed
    // field keeps the button disabled.
    return !parseBenchNumber(rawValueText) || commandsDisabled(state, busy);
}

// --- transcript ------------------------------------------------------------------------------

QString NikonDiagnosePresenter::transcriptHeading(qsizetype count)
{
    return QStringLiteral("Transcript (%1)").arg(count);
}

QList<NikonDiagnosePresenter::TranscriptRow>
NikonDiagnosePresenter::transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript)
{
    return BenchRules::transcriptRows(transcript, transcriptRowsShown, true);
}

} // namespace KivoPTPUIKit
