#pragma once
// The Canon diagnose bench without widgets: its texts, its rules and the tables of buttons
// that each call one operation of the Canon engine. PTPDiagnoseView draws these. GUI thread.

#include "KivoPTPKit/Camera/CameraItem.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"
#include "KivoPTPUIKit/BenchRules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSize>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace KivoPTPKit {
class CanonCameraManager;
}

namespace KivoPTPUIKit {

struct PTPDiagnosePresenter {
    using Engine = KivoPTPKit::CanonCameraManager;

    // --- frame -------------------------------------------------------------------------------
    // The latest photo's pixel size as its saved file records it ("6000×4000"; a RAW file's is
    // its embedded preview's, the picture the bench shows of it); "—" without a
    // latest image, or while (or when) the file's size is not known. The image itself is a
    // preview, at most a screen's size, and never gives the photo's size.
    static QString sizeText(const KivoPTPKit::CameraImage& image, std::optional<QSize> photoPixelSize);
    // "Card 1" or "Card 1 · EOS_DIGITAL".
    static QString cardTitle(const KivoPTPKit::CardSlot& slot);
    // "no card", "present", or the capacity text and "empty" / the used text, joined by " · ".
    static QString cardStatusText(const KivoPTPKit::CardSlot& slot);

    enum class LiveState { downloading, live, partial, idle };
    struct LiveFacts {
        bool sessionRunning = false;
        bool downloading = false;
        bool pollerRunning = false;
        bool downloaderRunning = false;
        int queueCount = 0;
    };
    struct LiveStatus {
        LiveState state = LiveState::idle;
        QString text;
        QString queueText; // the second, plain text of the live state; empty when none
    };
    static LiveStatus liveStatus(const LiveFacts& facts);

    // --- advanced debug controls ---------------------------------------------------------------
    struct DebugButton {
        QString title;
        // Exactly one is set: an asynchronous engine operation or an immediate one.
        std::function<QCoro::Task<>(Engine&)> async;
        std::function<void(Engine&)> immediate;
    };
    struct DebugSection {
        QString title;
        QList<QList<DebugButton>> rows;
        QString note; // empty: none
    };
    // The eight sections; `collectedCount` goes into the title of the first handle button.
    static QList<DebugSection> debugSections(int collectedCount);

    // --- expert raw commands -------------------------------------------------------------------
    // The bench's handle rule: blanks and line breaks trimmed, lower-cased; "0x" means
    // hexadecimal, otherwise decimal first and hexadecimal when that fails.
    static std::optional<quint32> expertHandle(const QString& text);
    struct ExpertElement {
        enum class Kind { command, note, handleField };
        Kind kind = Kind::command;
        QString caption;    // the command's caption or the note's text
        QString opcodeText; // "0x9114"
        bool takesHandle = false;
        std::function<QCoro::Task<>(Engine&, quint32 handle)> run;
    };
    struct ExpertSection {
        QString title;
        QList<ExpertElement> elements;
    };
    static QList<ExpertSection> expertSections();
    static QString warningText();
    static QString handleMenuTitle(quint32 handle); // "0x0000002A"

    // The verbose switch: sets the shared logger's level for this run and says so in the log.
    static void setVerboseLogging(bool on);
    // What the switch shows: whether the logger now writes debug lines.
    static bool verboseLoggingIsOn();

    // --- transcript ------------------------------------------------------------------------------
    static constexpr int transcriptRowsShown = 8;
    using TranscriptRow = BenchRules::TranscriptRow;
    // The newest rows first, at most transcriptRowsShown.
    static QList<TranscriptRow> transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript);
};

} // namespace KivoPTPUIKit
