#pragma once
// The Nikon bench without widgets: its texts, its enabling rules, the tables of command rows
// (each calls one raw-console operation of the Nikon engine), the property section's list and
// choices, and the transcript rows. NikonDiagnoseView draws these. GUI thread.

#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"
#include "PTPWire/PTPValue.h"
#include "KivoPTPUIKit/BenchRules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace KivoPTPKit {
class NikonCameraManager;
struct NikonPropDesc;
}

namespace KivoPTPUIKit {

struct NikonDiagnosePresenter {
    using Engine = KivoPTPKit::NikonCameraManager;

    // --- frame -------------------------------------------------------------------------------
    // The handle under which a Nikon body offers the image waiting in its SDRAM.
    static constexpr quint32 sdramHandle = 0xFFFF0001;
    static constexpr quint16 initialPropCode = 0x5007; // FNumber
    static QString initialHandleText() { return BenchRules::handleTitle(sdramHandle); }

    // "No Nikon connected" while the engine has no camera name.
    static QString nameLine(const QString& cameraName);
    static QString statusLine(const KivoPTPKit::PTPConnectionState& state, bool pollerRunning);
    // Every command row: off unless connected, and while a command of this bench runs.
    static bool commandsDisabled(const KivoPTPKit::PTPConnectionState& state, bool busy);
    // The number rule of the handle and raw value fields: only horizontal blanks are cut.
    static std::optional<quint32> parseBenchNumber(const QString& text);

    // --- command sections --------------------------------------------------------------------
    struct Command {
        QString opcodeText; // "0x1001"
        QString caption;
        bool takesHandle = false; // reads the handle field (section 6)
        std::function<QCoro::Task<>(Engine&, quint32 handle)> run;
    };
    // What stands above a section's command rows.
    enum class Lead { none, pollerSwitch, handleRow, properties };
    struct Section {
        QString title; // as stored; shown upper-cased
        Lead lead = Lead::none;
        QList<Command> commands; // empty for the properties section (its rows are built there)
    };
    // The eight sections, in order.
    static QList<Section> sections();
    static QString displayedTitle(const QString& title) { return title.toUpper(); }

    enum class Tint { none, success, warning, active };
    struct PollerSwitch {
        QString title;
        QString note;
        Tint tint = Tint::none;
        friend bool operator==(const PollerSwitch&, const PollerSwitch&) = default;
    };
    static PollerSwitch pollerSwitch(bool pollerRunning);
    // The switch's tap: stop while the engine's poller runs, else start. Never waits.
    static void togglePoller(Engine& engine);
    static QString handleNote() { return QStringLiteral("0xFFFF0001 = the SDRAM slot"); }

    // --- property section ----------------------------------------------------------------------
    struct BenchProperty {
        quint16 code = 0;
        QString label;
        KivoPTPKit::PTPDataType dataType = KivoPTPKit::PTPDataType::undefined;
    };
    static const QList<BenchProperty>& benchProperties();
    // The row of `propCode`, or the first row when the list has none.
    static BenchProperty selectedProperty(quint16 propCode);
    // "FNumber", "ISO"; "0x%04X" for a code the list does not hold.
    static QString shortPropertyName(quint16 code);
    struct ChoiceButton {
        quint32 value = 0;
        QString title;
        bool tinted = false; // the body's current value
        friend bool operator==(const ChoiceButton&, const ChoiceButton&) = default;
    };
    struct ChoicesBlock {
        QString sentence;
        quint16 code = 0; // what a choice writes: the description's code and type
        KivoPTPKit::PTPDataType dataType = KivoPTPKit::PTPDataType::undefined;
        QList<ChoiceButton> buttons;
    };
    // Shown only for a description of the property picked now that lists unsigned choices.
    static std::optional<ChoicesBlock> choicesBlock(const std::optional<KivoPTPKit::NikonPropDesc>& desc, quint16 propCode);
    // The raw set button: off while the text gives no number, else by commandsDisabled.
    static bool rawSetDisabled(const QString& rawValueText, const KivoPTPKit::PTPConnectionState& state, bool busy);

    // --- transcript ------------------------------------------------------------------------------
    static constexpr int transcriptRowsShown = 12;
    using TranscriptRow = BenchRules::TranscriptRow;
    static QString transcriptHeading(qsizetype count); // "Transcript (3)", shown upper-cased
    static QString emptyTranscriptText() { return QStringLiteral("Nothing sent yet. Start with 1 · GetDeviceInfo."); }
    static QList<TranscriptRow> transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript);
};

} // namespace KivoPTPUIKit
