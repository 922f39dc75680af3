// Contents-transfer mode: the switch into it with the card census, the activity log while the
// census waits for a card, and the way back to shooting. The way back is shared work: the
// leave closes the camera session and waits; the session handling reopens it and runs the
// normal connect, and leaves its outcome in m_reopenOutcome (SonyCameraManagerDiscovery.cpp).

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {

constexpr int busyWaitPasses = 50;
// Paces both waits here: 50 passes of 100 ms make about 5 s for work on the body to finish, and
// the wait for the reopen looks at its flag at the same interval.
constexpr int waitSliceMs = 100;
// Seconds into the census wait; each mark is used up by one property read, whether or not that
// read succeeds.
constexpr int propertyReadMarks[] = {1, 5};
const QString kNoDevice = QStringLiteral("The Sony didn't come back from transfer mode \u2014 unplug and replug it");

// A refusal keeps its response code in four hex digits, so code 0x2005 reads "refused 0x2005".
QString answerText(const PTPSession::Response& r)
{
    return r.isOK() ? QStringLiteral("OK") : QString::asprintf("refused 0x%04X", unsigned(r.code));
}

QString listText(const QList<quint32>& values)
{
    QStringList parts;
    for (quint32 v : values) parts << QString::number(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One line of a transfer-mode call: kept in the call's list and sent to the transfer log at once.
void say(QStringList& lines, const QString& line)
{
    lines.append(line);
    SonyTransferLog::emitLine(line);
}

// The census tick as the census calls it: holds the engine weakly; a departed engine ends the
// wait for a card at the next empty answer.
QCoro::Task<bool> censusTick(QPointer<SonyCameraManager> engine, std::shared_ptr<SonyCameraManager::TransferWait> wait,
                             double elapsed)
{
    // Tested before the first dereference. The parameters are taken by value, so this coroutine's
    // frame holds its own weak pointer and its own share of the wait record across the suspension.
    if (!engine) co_return true;
    co_return co_await engine->logTransferActivity(std::move(wait), elapsed);
}

} // namespace

// --- snapshot --------------------------------------------------------------------------------

QString SonyCameraManager::transferSnapshotItem(quint16 code, const QMap<quint16, SonyPropDesc>& list)
{
    // A code missing from the list prints an en dash, and a value that can't be read as a 32-bit
    // number prints "?". An enabled property with code 0xD200 and value 16 prints
    // "0xD200=0x10(e1)".
    const auto it = list.constFind(code);
    if (it == list.cend()) return QString::asprintf("0x%04X=\u2013", unsigned(code));
    const auto value = it->currentUInt32();
    return QString::asprintf("0x%04X=", unsigned(code)) + (value ? QString::asprintf("0x%X", *value) : QStringLiteral("?"))
           + QStringLiteral("(e%1)").arg(it->isEnabled);
}

QString SonyCameraManager::transferSnapshot(const QMap<quint16, SonyPropDesc>& list)
{
    QStringList items;
    for (quint16 code : SonyContentsTransfer::enterLogCodes) items << transferSnapshotItem(code, list);
    return items.join(QLatin1Char(' '));
}

// --- census tick -----------------------------------------------------------------------------

QCoro::Task<bool> SonyCameraManager::logTransferActivity(std::shared_ptr<TransferWait> wait, double elapsed)
{
    // The property read below suspends, and the engine may be destroyed before it resumes. Members
    // are off limits after that until this pointer has been checked.
    QPointer<SonyCameraManager> self(this);
    const QString at = QString::asprintf("%.1f s", elapsed);
    bool storeAdded = false;
    // Taking the whole queue and leaving it empty logs each event once; events that arrive during
    // a later suspension stay queued for the next tick.
    for (quint16 code : std::exchange(m_transferEvents, {})) {
        say(wait->lines, QString::asprintf("event 0x%04X ", unsigned(code)) + SonyContentsTransfer::eventName(code)
                             + QStringLiteral(" at ") + at);
        // 0x4004 is the PTP StoreAdded event. It makes this tick return true, the same answer a
        // departed engine gives to end the wait for a card.
        storeAdded = storeAdded || code == 0x4004;
    }
    if (m_transferItemsAdded > 0) {
        say(wait->lines, QStringLiteral("ImageCaptureCore: %1 item(s) added at ").arg(m_transferItemsAdded) + at);
        m_transferItemsAdded = 0;
    }
    // No camera and a camera with no files are kept apart: the first is an empty optional and
    // prints a dash, the second is 0.
    const std::optional<int> files = m_connectedCamera ? std::optional<int>(int(m_connectedCamera->mediaFiles().size()))
                                                       : std::nullopt;
    // Only a change is logged, so a count that goes 0, 0, 12 gives the single line "0 → 12".
    if (files != wait->icc) {
        const auto count = [](std::optional<int> n) { return n ? QString::number(*n) : QStringLiteral("\u2013"); };
        say(wait->lines, QStringLiteral("ImageCaptureCore files: ") + count(wait->icc) + QStringLiteral(" \u2192 ")
                             + count(files) + QStringLiteral(" at ") + at);
        wait->icc = files;
    }
    // A tick at 1.3 s serves mark 1 and a later one at 5.2 s serves mark 5. If the first tick came
    // only at 6 s, both marks would be due and two reads would run in that tick.
    for (int mark : propertyReadMarks) {
        if (elapsed < mark || wait->propsReadAt.contains(mark)) continue;
        // Marked before the read suspends, so a refused or failed read isn't repeated at the next
        // tick.
        wait->propsReadAt.insert(mark);
        auto controller = m_controller;
        std::optional<QMap<quint16, SonyPropDesc>> read;
        if (controller) {
            try {
                read = co_await controller->readAllProperties();
            } catch (const std::exception&) {
            }
        }
        // After a failed read the optional is simply empty, but a departed engine must end the
        // tick here, because the snapshot below is reached through it.
        if (!self) co_return true;
        // Only printed: the shooting snapshot stays as it was before the switch.
        say(wait->lines, QStringLiteral("at ") + at + QStringLiteral(": ")
                             + (read ? transferSnapshot(*read) : QStringLiteral("property read refused or failed")));
    }
    co_return storeAdded;
}

// --- entering --------------------------------------------------------------------------------

QCoro::Task<SonyCardContents> SonyCameraManager::reconnectInContentsTransfer()
{
    QPointer<SonyCameraManager> self(this);
    SonyCardContents result;
    // An alias into the result, so every early return hands back the log gathered up to that
    // point.
    QStringList& lines = result.lines;
    if (!m_controller || !m_connectionState.isConnected()) {
        say(lines, QStringLiteral("connect: no camera session"));
        co_return result;
    }
    if (m_isInContentsTransfer || m_isSwitchingContentsTransfer || m_isReopeningForShooting) {
        say(lines, QStringLiteral("connect: already in transfer mode"));
        co_return result;
    }
    // An unknown version also differs from 3, so it is turned away here and shown as "?".
    if (m_protocolVersion != 3) {
        say(lines, QStringLiteral("connect: needs protocol 3.00 (this body is ")
                       + (m_protocolVersion ? QString::number(*m_protocolVersion) : QStringLiteral("?"))
                       + QStringLiteral(") \u2014 not tried"));
        co_return result;
    }

    // Work on the body finishes first, for at most 50 short pauses.
    for (int pass = 0; pass < busyWaitPasses; ++pass) {
        // Tested before pausing, so an idle body costs no delay. If the work is still running
        // after the last pass, the loop just ends and the switch goes on.
        if (!(m_isCapturing || m_isDraining || m_isConfirmingCard || m_isReprobingCard)) break;
        co_await pause(waitSliceMs);
        if (!self) co_return result;
    }
    // Read after the wait, since the member may have changed during it. The local copy then serves
    // every request of this attempt.
    auto controller = m_controller;
    if (!controller || !m_connectionState.isConnected()) { // the body went during the wait
        say(lines, QStringLiteral("connect: no camera session"));
        co_return result;
    }

    // The mode flag goes up before the camera has agreed to anything. The way back returns at once
    // when neither this flag nor the open-session flag is set, so a refused open still gets its
    // shooting session restored.
    m_isSwitchingContentsTransfer = true;
    assign(m_isInContentsTransfer, true, &SonyCameraManager::isInContentsTransferChanged);
    m_pollTask.stop();
    m_isPolling = false;
    m_idleReadTask.stop();
    // Events and item counts from the shooting session are dropped, so that what the census ticks
    // log belongs to the switch.
    m_transferEvents.clear();
    m_transferItemsAdded = 0;

    // Printed from the cached properties without asking the camera; it is the baseline for the
    // reads at 1 s and 5 s.
    say(lines, QStringLiteral("before: ") + transferSnapshot(m_props));
    // Logged only: an operation the camera doesn't list is still tried below.
    say(lines, QStringLiteral("listed: 0x%1 %2, 0x%3 %4")
                   .arg(hex4(SonyContentsTransfer::openSessionOpcode),
                        controller->supports(SonyContentsTransfer::openSessionOpcode) ? QStringLiteral("yes") : QStringLiteral("no"),
                        hex4(SonyContentsTransfer::opcode),
                        controller->supports(SonyContentsTransfer::opcode) ? QStringLiteral("yes") : QStringLiteral("no")));

    // Every step below may find the engine gone when it resumes; the body's departure shows as
    // a failed request and takes the way back, which then finds nothing left to undo.
    std::optional<QString> failure; // set: take the way back
    say(lines, QStringLiteral("closing the shooting session: CloseSession 0x1003"));
    try {
        // The answer decides nothing. A refused close goes on to the transfer open just as a
        // thrown error does.
        const auto close = co_await controller->closeSessionRaw();
        say(lines, QStringLiteral("close \u2192 ") + answerText(close));
    } catch (const std::exception& e) {
        say(lines, QStringLiteral("close failed: ") + describeError(e) + QStringLiteral(" \u2014 trying the transfer open anyway"));
    }
    if (!self) co_return result;

    say(lines, QStringLiteral("opening a transfer session: 0x") + hex4(SonyContentsTransfer::openSessionOpcode) + QLatin1Char(' ')
                   + listText(SonyContentsTransfer::openTransferParameters));
    try {
        const auto open = co_await controller->openTransferSession();
        if (!self) co_return result;
        say(lines, QStringLiteral("open \u2192 ") + answerText(open));
        // This flag later decides whether leaving first sends the transfer-off request. After a
        // refused open there is no such mode to switch off, and leaving goes straight to the close
        // and reopen.
        if (open.isOK())
            m_transferSessionOpen = m_isInContentsTransfer; // a disconnect meanwhile has reset everything
        else
            failure = QStringLiteral("the camera refused a transfer session \u2014 back to shooting");
    } catch (const std::exception& e) {
        failure = QStringLiteral("open failed: ") + describeError(e) + QStringLiteral(" \u2014 back to shooting");
    }
    if (!self) co_return result;

    // Each remaining step runs only while no failure is recorded, so the first one to fail skips
    // the rest and its text is the one logged.
    if (!failure) {
        try {
            lines += co_await controller->transferHandshake(); // emitted already by the controller
        } catch (const std::exception& e) {
            failure = QStringLiteral("handshake failed: ") + describeError(e) + QStringLiteral(" \u2014 back to shooting");
        }
        if (!self) co_return result;
    }

    if (!failure) {
        say(lines, QStringLiteral("transfer mode on: 0x") + hex4(SonyContentsTransfer::opcode) + QLatin1Char(' ')
                       + listText(SonyContentsTransfer::enterParameters));
        try {
            auto on = controller->setContentsTransfer(SonyContentsTransfer::enterParameters);
            const auto answer = co_await std::move(on);
            if (!self) co_return result;
            say(lines, QStringLiteral("0x9212 \u2192 ") + answerText(answer));
            // A refusal arrives as an ordinary answer and a transport failure as an exception;
            // both have to set the failure to reach the way back.
            if (!answer.isOK()) failure = QStringLiteral("transfer mode refused \u2014 back to shooting");
        } catch (const std::exception& e) {
            failure = QStringLiteral("0x9212 failed: ") + describeError(e) + QStringLiteral(" \u2014 back to shooting");
        }
        if (!self) co_return result;
    }

    if (!failure) {
        // Shared between this coroutine and the tick handed to the census, so the record outlives
        // whichever lets go first.
        auto wait = std::make_shared<TransferWait>();
        // Starting from the present count keeps the first tick from reporting files that were
        // already there as a change.
        if (m_connectedCamera) wait->icc = int(m_connectedCamera->mediaFiles().size());
        SonyCameraController::Tick tick = [self, wait](double elapsed) { return censusTick(self, wait, elapsed); };
        std::optional<SonyCardContents> census;
        try {
            auto probe = controller->probeCardContents(std::move(tick));
            census = co_await std::move(probe);
        } catch (const std::exception& e) {
            failure = QStringLiteral("probe failed: ") + describeError(e) + QStringLiteral(" \u2014 back to shooting");
        }
        if (!self) co_return result;
        // Merged even when the probe threw, so the ticks' log isn't lost. These lines were emitted
        // as they happened and are only appended here.
        lines += wait->lines;
        // The census is empty only if the probe threw, which also set the failure that is
        // dereferenced below. Fields are copied one by one because assigning the whole census
        // would replace the log already in the result.
        if (census) {
            result.storages = census->storages;
            result.handleCount = census->handleCount;
            result.counts = census->counts;
            result.examined = census->examined;
            result.newest = census->newest;
            result.thumbnail = census->thumbnail;
            lines += census->lines; // emitted already by the census
            // The only exit that stays in transfer mode: the switch is over, while the mode flag
            // remains set until the leave.
            m_isSwitchingContentsTransfer = false;
            say(lines, QStringLiteral("in transfer mode \u2014 press Back to shooting when done"));
            co_return result;
        }
    }

    // The way back: the camera session is closed and reopened whatever went wrong.
    say(lines, *failure);
    m_isSwitchingContentsTransfer = false;
    auto leave = reconnectForShooting();
    // If a disconnect has already cleared both transfer flags, this comes back empty and the
    // failure text is the last line.
    const QStringList back = co_await std::move(leave);
    lines += back;
    co_return result;
}

// --- leaving ---------------------------------------------------------------------------------

QCoro::Task<QStringList> SonyCameraManager::exitContentsTransfer()
{
    co_return co_await reconnectForShooting();
}

QCoro::Task<QStringList> SonyCameraManager::reconnectForShooting()
{
    QPointer<SonyCameraManager> self(this);
    QStringList lines;
    // Either flag is enough to need the way back. With neither set there is nothing to undo, and
    // the empty list says so.
    if (!m_isInContentsTransfer && !m_transferSessionOpen) co_return lines;
    // A second caller gets this line at once and doesn't wait for the reconnect in progress.
    if (m_isReopeningForShooting) {
        say(lines, QStringLiteral("back to shooting: already reconnecting"));
        co_return lines;
    }
    const auto noSession = [this, &lines] {
        m_transferSessionOpen = false;
        m_isSwitchingContentsTransfer = false;
        assign(m_isInContentsTransfer, false, &SonyCameraManager::isInContentsTransferChanged);
        say(lines, QStringLiteral("back to shooting: no camera session \u2014 state reset"));
    };
    // Without a device there is nothing to close or reopen, so only the flags are put back.
    if (!m_connectedCamera) {
        noSession();
        co_return lines;
    }

    if (auto controller = m_controller; m_transferSessionOpen && controller) {
        say(lines, QStringLiteral("transfer mode off: 0x") + hex4(SonyContentsTransfer::opcode) + QLatin1Char(' ')
                       + listText(SonyContentsTransfer::exitParameters));
        try {
            auto off = controller->setContentsTransfer(SonyContentsTransfer::exitParameters);
            // Refused or failed, the switch-off is only logged; closing and reopening the session
            // follows in either case.
            const auto answer = co_await std::move(off);
            if (self) say(lines, QStringLiteral("0x9212 off \u2192 ") + answerText(answer));
        } catch (const std::exception& e) {
            if (self) say(lines, QStringLiteral("0x9212 off failed: ") + describeError(e));
        }
        if (!self) co_return lines;
        if (!m_connectedCamera) { // unplugged while the switch went off
            // The disconnect may have reset the flags itself; then the reset and its log line
            // aren't repeated.
            if (m_isInContentsTransfer || m_transferSessionOpen) noSession();
            co_return lines;
        }
    }

    for (quint16 code : std::exchange(m_transferEvents, {}))
        say(lines, QString::asprintf("event 0x%04X ", unsigned(code)) + SonyContentsTransfer::eventName(code)
                       + QStringLiteral(" (leaving)"));

    say(lines, QStringLiteral("reconnecting for shooting: close + reopen the session"));
    // The old outcome is cleared and the flag raised before the close is requested. Done
    // afterwards, a quick reconnect could have its outcome wiped, and the wait would run to the
    // deadline.
    m_reopenOutcome.reset();
    m_isReopeningForShooting = true;
    m_isSwitchingContentsTransfer = false;
    m_connectedCamera->requestCloseSession();

    // The session handling reopens the session and runs the normal connect; its outcome (or a
    // disconnect's) ends this wait.
    const qint64 deadline = nowMs() + qint64(SonyContentsTransfer::reopenTimeoutSeconds * 1000);
    // Ends as soon as the session handling lowers the flag, or at the deadline with the flag still
    // up.
    while (m_isReopeningForShooting && nowMs() < deadline) {
        co_await pause(waitSliceMs);
        if (!self) co_return lines;
    }
    // The flag decides, not the clock: a reconnect that finishes during the last pause still
    // counts.
    if (m_isReopeningForShooting) {
        m_isReopeningForShooting = false;
        say(lines, QString::asprintf("back to shooting: no reconnect within %.0f s \u2014 replug the camera",
                                     SonyContentsTransfer::reopenTimeoutSeconds));
        disconnect();
        // Set after the disconnect, so the advice to replug is the last state and message this
        // routine leaves.
        setConnectionState(PTPConnectionState::error(kNoDevice));
        setLastErrorMessage(kNoDevice);
    } else {
        // The fallback text covers a wait that ended without an outcome being recorded.
        say(lines, m_reopenOutcome.value_or(
                       QStringLiteral("back to shooting: the session ended \u2014 replug the camera if it doesn't reconnect")));
    }
    m_reopenOutcome.reset();
    co_return lines;
}

} // namespace KivoPTPKit
