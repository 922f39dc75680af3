/*
 * Simulates a PTP camera from its operations down to its USB pipe. Bytes written to bulkOut are
 * cut into containers, a command is paired with its data phase, execute() runs the handler, and
 * the answer is queued as timed transfers that bulkIn drains. Events take a separate queue from
 * postEvent to interruptIn. execute() can also be called directly, without USB framing. One
 * recursive mutex guards the shared state, so handlers may call back into the camera, and each
 * attach starts a new generation that turns older pipes dead.
 */
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPEncoder.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/ImageCapture/Usb/DeviceIdentity.h"
#include "Platform/ImageCapture/Usb/UsbCameraDevice.h"
#include "Platform/ImageCapture/UsbPipe.h"

#include <QSet>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

using KivoPTPKit::PTPEncoder;
using Platform::UsbResult;
using Platform::UsbStatus;
using SteadyClock = std::chrono::steady_clock;

namespace KivoCameraSim {

namespace Op = KivoPTPKit::PTPOpcode;

OperationReply OperationReply::ok(std::vector<quint32> parameters) {
    OperationReply r;
    r.parameters = std::move(parameters);
    return r;
}
OperationReply OperationReply::error(quint16 code) {
    OperationReply r;
    r.code = code;
    return r;
}
OperationReply OperationReply::withData(QByteArray data, std::vector<quint32> parameters) {
    OperationReply r;
    r.data = std::move(data);
    r.parameters = std::move(parameters);
    return r;
}
// The content is not read here. bulkIn pulls the range piece by piece while the host drains the
// transfer, so a large object never has to sit in memory as one block. The caller keeps offset and
// length within the content.
OperationReply OperationReply::withStream(std::shared_ptr<ObjectContent> content, quint64 offset, quint64 length) {
    OperationReply r;
    r.stream = std::move(content);
    r.streamOffset = offset;
    r.streamLength = length;
    return r;
}

// State shared by the public methods, the handlers and the pipes. The mutex is recursive because
// execute() holds it while a handler calls public methods that lock it again.
struct VirtualCamera::Impl {
    struct Registered {
        Handler handler;
        DataOut dataOut = DataOut::none;
    };
    // One bulk-in transfer waiting for the host. The head holds the container header and any
    // in-memory data; the body is an optional streamed range. `sent` counts across both, so with a
    // 12-byte head position 20 is byte 8 of the body. A transfer with neither (total 0) stands for
    // a zero-length packet.
    struct InTransfer {
        QByteArray head;
        std::shared_ptr<ObjectContent> body;
        quint64 bodyOffset = 0;
        quint64 bodyLength = 0;
        quint64 sent = 0;
        // Only the front transfer's time is looked at, so a delayed transfer also holds back those
        // queued behind it.
        SteadyClock::time_point availableAt;
        quint64 total() const { return quint64(head.size()) + bodyLength; }
    };

    VirtualCamera* self = nullptr;
    mutable std::recursive_mutex mutex;
    // The _any variant is needed because std::condition_variable works only with std::mutex. A
    // wait gives up one level of the recursive lock, so a thread that waits must hold it exactly
    // once, or no other thread can get in to wake it.
    std::condition_variable_any changed;
    Identity identity;
    std::map<quint16, Registered> operations;
    bool sessionOpen = false;
    quint32 sessionID = 0;
    quint32 sessionsOpened = 0;
    QSet<quint16> sessionless;
    QList<SimStorage> storages;
    std::map<quint32, SimObject> objects;
    quint32 nextHandle = 0x00001000;
    int nextImageNumber = 1;
    std::optional<QString> nextShotName;
    quint64 shotJpegSize = 0;
    quint64 shotRawSize = 0;
    quint64 objectBytesWithheld = 0;
    bool objectTransfersFail = false;
    int objectTransferRequests = 0;
    std::deque<QByteArray> events;
    QList<quint16> received;
    QList<quint32> receivedTids;

    // Occurrences left per opcode; key 0 stands for any operation.
    std::map<quint16, int> silence, stall;
    struct ScriptedAnswer {
        quint16 code = 0;
        int times = 0;
    };
    std::map<quint16, ScriptedAnswer> answers;
    TransactionObserver observer;
    std::vector<std::function<void()>> linkResetListeners;
    std::map<quint16, std::chrono::milliseconds> delay;
    int busyStatusPolls = 0;
    int busyStatusLeft = 0;
    quint64 bandwidth = 0;
    bool zeroLengthPackets = true;
    std::optional<quint64> unplugAt;
    // Chooses the answer to GetDeviceInfo outside a session, and also the transaction id of USB
    // answers there: echo repeats the host's id, the other settings send 0.
    OutsideSession outsideSession = OutsideSession::transactionZero;
    bool overUsb = false;   // the operation being run came over the USB pipe

    bool plugged = false;
    // Counts attachments. A pipe keeps the number it was made with and is dead once the two
    // differ, even when the camera is plugged in again.
    quint64 generation = 0;
    QByteArray outAssembly;
    std::optional<OperationRequest> awaitingData;
    std::deque<InTransfer> in;
    // Set by a scripted stall. bulkIn then reports a stall until the host clears the halt or
    // resets the device.
    bool inHalted = false;
    quint64 bytesSent = 0;
    // When the bytes handed out so far would have finished crossing a link of the set bandwidth.
    SteadyClock::time_point linkFreeAt;
    // Weak, so the camera does not keep a device alive that the service has dropped.
    std::weak_ptr<KivoImageCapture::UsbCameraDevice> device;
    Platform::ImageCaptureService* service = nullptr;

    // Uses up one scripted occurrence, the opcode's own entry before the wildcard 0. With one left
    // for the opcode and two for 0, three calls with that opcode return true and the fourth
    // returns false.
    static bool take(std::map<quint16, int>& script, quint16 opcode) {
        for (quint16 key : {opcode, quint16(0)}) {
            auto it = script.find(key);
            if (it != script.end() && it->second > 0) {
                --it->second;
                return true;
            }
        }
        return false;
    }

    // Same order of lookup as take(), but returns the scripted response code.
    std::optional<quint16> takeAnswer(quint16 opcode) {
        for (quint16 key : {opcode, quint16(0)}) {
            auto it = answers.find(key);
            if (it != answers.end() && it->second.times > 0) {
                --it->second.times;
                return it->second.code;
            }
        }
        return std::nullopt;
    }

    // The order of the checks matters. A request met by silence or by a scripted answer never
    // reaches its handler, so the camera's state does not change: an OpenSession scripted to fail
    // leaves the session closed. An empty result means that no answer goes out at all, which
    // differs from an error code.
    std::optional<OperationReply> answer(const OperationRequest& req) {
        if (take(silence, req.opcode)) return std::nullopt;
        if (const auto code = takeAnswer(req.opcode)) return OperationReply::error(*code);
        // Applies to the USB path only; a direct execute() gets the ordinary DeviceInfo.
        if (overUsb && !sessionOpen && req.opcode == Op::getDeviceInfo) {
            switch (outsideSession) {
            case OutsideSession::refuse: return OperationReply::error(Code::sessionNotOpen);
            case OutsideSession::silent: return std::nullopt;
            case OutsideSession::garbage: {
                QByteArray noise(96, '\0');
                // A fixed pattern, the same at each request: the first bytes are 0xA5, 0x80 and
                // 0xEF. The container around it stays well formed, so the host fails on the
                // dataset and not on the framing.
                for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char(0xA5 ^ (i * 37));
                return OperationReply::withData(noise);
            }
            case OutsideSession::transactionZero:
            case OutsideSession::echo: break;
            }
        }
        // Comes before the lookup, so without a session even an unknown opcode is answered Session
        // Not Open, not Operation Not Supported.
        if (!sessionOpen && req.opcode != Op::getDeviceInfo && req.opcode != Op::openSession
            && !sessionless.contains(req.opcode))
            return OperationReply::error(Code::sessionNotOpen);
        auto it = operations.find(req.opcode);
        if (it == operations.end()) return OperationReply::error(Code::operationNotSupported);
        const Handler handler = it->second.handler;   // the handler may re-register itself
        return handler(*self, req);
    }

    // Callers hold the lock, so listeners run under it on the calling thread. They may use the
    // camera, but must not wait for another thread that needs it. Objects, events and scripted
    // faults stay.
    void resetLink() {
        sessionOpen = false;
        sessionID = 0;
        for (const auto& listener : linkResetListeners) listener();
    }

    bool alive(quint64 gen) const { return plugged && gen == generation; }

    // Clears what is in flight on the bulk pipes only. The session, the queued events and the
    // scripted faults survive, so callers that need those gone clear them themselves.
    void resetUsbState() {
        outAssembly.clear();
        awaitingData.reset();
        in.clear();
        inHalted = false;
    }

    // `tid` is the transaction id the answer's containers carry.
    void queueReply(const OperationRequest& req, const OperationReply& reply, quint32 tid) {
        // The longer of the opcode's own delay and the wildcard's counts, not their sum: 50 ms for
        // the opcode and 200 ms for 0 give 200 ms. Data and response carry the same time, so an
        // answer waits once.
        std::chrono::milliseconds wait{0};
        for (quint16 key : {req.opcode, quint16(0)})
            if (auto it = delay.find(key); it != delay.end()) wait = std::max(wait, it->second);
        const auto at = SteadyClock::now() + wait;
        const std::size_t packet = identity.bulkPacketSize;
        if (reply.hasData()) {
            // The handler has already run, so its effects stand although the host sees only a
            // stall. The response is not queued either. A reply without data does not use up a
            // scripted stall.
            if (take(stall, req.opcode)) {
                inHalted = true;   // the data phase stalls; nothing of it reaches the host
                changed.notify_all();
                return;
            }
            InTransfer t;
            const quint64 total = 12 + reply.dataLength();
            t.head.resize(12);
            auto* h = reinterpret_cast<uchar*>(t.head.data());
            // The length field has 32 bits. A container too large for it carries 0xFFFFFFFF, and
            // the host has to find the end by the short packet.
            qToLittleEndian<quint32>(total > 0xFFFFFFFFull ? 0xFFFFFFFFu : quint32(total), h);
            qToLittleEndian<quint16>(2, h + 4);
            qToLittleEndian<quint16>(req.opcode, h + 6);
            qToLittleEndian<quint32>(tid, h + 8);
            if (reply.stream) {
                t.body = reply.stream;
                t.bodyOffset = reply.streamOffset;
                t.bodyLength = reply.streamLength;
            } else {
                t.head.append(*reply.data);
            }
            t.availableAt = at;
            in.push_back(std::move(t));
            // A transfer that fills its last packet has no short packet to mark its end. With
            // 512-byte packets, 500 data bytes and the 12-byte header make exactly 512, so an
            // empty transfer follows; without it the response would run into the same read.
            if (zeroLengthPackets && total % packet == 0) {
                InTransfer zlp;
                zlp.availableAt = at;
                in.push_back(std::move(zlp));
            }
        }
        InTransfer r;
        // A PTP response carries at most five parameters; further ones are dropped.
        const std::size_t count = std::min<std::size_t>(reply.parameters.size(), 5);
        r.head.resize(qsizetype(12 + 4 * count));
        auto* p = reinterpret_cast<uchar*>(r.head.data());
        qToLittleEndian<quint32>(quint32(12 + 4 * count), p);
        qToLittleEndian<quint16>(3, p + 4);
        qToLittleEndian<quint16>(reply.code, p + 6);
        qToLittleEndian<quint32>(tid, p + 8);
        for (std::size_t i = 0; i < count; ++i) qToLittleEndian<quint32>(reply.parameters[i], p + 12 + 4 * i);
        r.availableAt = at;
        in.push_back(std::move(r));
        changed.notify_all();
    }

    // bulkOut passes whole containers of at least 12 bytes, so the header fields can be read
    // without a length check. Type 1 is a command and type 2 its data phase.
    void handleContainer(const QByteArray& c) {
        const auto* p = reinterpret_cast<const uchar*>(c.constData());
        const quint16 type = qFromLittleEndian<quint16>(p + 4);
        const quint16 code = qFromLittleEndian<quint16>(p + 6);
        const quint32 tid = qFromLittleEndian<quint32>(p + 8);
        if (type == 1) {
            OperationRequest req;
            req.opcode = code;
            req.transactionID = tid;
            // Parameters follow the header, four bytes each: a 20-byte container holds two. A tail
            // shorter than four bytes is ignored.
            for (qsizetype off = 12; off + 4 <= c.size(); off += 4) req.parameters.push_back(qFromLittleEndian<quint32>(p + off));
            auto it = operations.find(code);
            // An operation that takes data is parked until its data container arrives. Session
            // checks and scripted faults apply only then, in run(). A second such command replaces
            // the parked one.
            if (it != operations.end() && it->second.dataOut == DataOut::expected) {
                awaitingData = std::move(req);
                return;
            }
            run(req);
        } else if (type == 2 && awaitingData && awaitingData->transactionID == tid) {
            OperationRequest req = std::move(*awaitingData);
            // A moved-from optional still counts as holding a value. Without the reset, a repeated
            // data container could match the emptied request.
            awaitingData.reset();
            req.data = c.mid(12);
            run(req);
        }
        // Anything else (a data phase nobody waits for) is dropped, as a body does.
    }

    void run(const OperationRequest& req) {
        // Whether the operation came outside a session is decided before it runs: OpenSession
        // is one, and its answer goes out with the session already open.
        const bool outside = !sessionOpen;
        // With the default setting an OpenSession sent with id 5 is answered under id 0. Once the
        // session is open, answers carry the host's own id.
        const quint32 tid = outside && outsideSession != OutsideSession::echo ? 0 : req.transactionID;
        // Tells answer() that the request came over USB. The lock is held throughout, so no direct
        // execute() on another thread can see the flag set.
        overUsb = true;
        auto reply = self->execute(req);
        overUsb = false;
        // Without a reply nothing is queued, and the host's next read runs into its timeout.
        if (reply) queueReply(req, *reply, tid);
    }

    // Called with the lock held when the cable is pulled.
    void pullCable() {
        // A second pull does nothing, so the device removal below is posted once per attachment.
        if (!plugged) return;
        plugged = false;
        sessionOpen = false;
        unplugAt.reset();
        resetUsbState();
        events.clear();
        // Wakes reads blocked in the pipe; they find the camera gone and return noDevice.
        changed.notify_all();
        auto weak = device;
        auto* svc = service;
        if (!svc) return;
        // This can run inside bulkIn, on the host's reading thread with the lock held, so the
        // removal is posted to the service's thread instead of done here. The device is captured
        // weakly because it may be gone by the time the call is delivered.
        QMetaObject::invokeMethod(svc, [weak, svc] {
            if (auto dev = weak.lock()) {
                dev->markRemoved();
                svc->removeDevice(dev.get());
            }
        }, Qt::QueuedConnection);
    }
};

// The host's view of the camera's USB interface.
class VirtualUsbPipe final : public Platform::UsbPipe {
public:
    // The pipe shares ownership of the camera, so the state it locks outlives it.
    VirtualUsbPipe(std::shared_ptr<VirtualCamera> camera, quint64 generation)
        : m_camera(std::move(camera)), m_generation(generation) {}

    std::size_t bulkPacketSize() const override { return d().identity.bulkPacketSize; }
    std::size_t interruptPacketSize() const override { return d().identity.interruptPacketSize; }

    // Handlers run inside this call, on the host's writing thread and under the lock. By the time
    // it returns, the answers to complete containers are already queued, so the timeout is not
    // needed.
    UsbResult bulkOut(const std::uint8_t* data, std::size_t length, int) override {
        auto& s = d();
        std::lock_guard lock(s.mutex);
        if (!usable(s)) return {UsbStatus::noDevice, 0};
        if (length == 0) return {UsbStatus::ok, 0};
        s.outAssembly.append(reinterpret_cast<const char*>(data), qsizetype(length));
        // USB writes need not line up with containers: one container may come in several writes,
        // and one write may hold several containers.
        while (s.outAssembly.size() >= 12) {
            const quint32 l = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(s.outAssembly.constData()));
            // A length below the header size cannot frame anything. Dropping the whole buffer also
            // keeps the loop from spinning, since a length of 0 would remove nothing.
            if (l < 12) {
                s.outAssembly.clear();
                break;
            }
            if (quint64(s.outAssembly.size()) < l) break;
            const QByteArray container = s.outAssembly.left(qsizetype(l));
            s.outAssembly.remove(0, qsizetype(l));
            s.handleContainer(container);
        }
        return {UsbStatus::ok, length};
    }

    // One read can gather several transfers. It ends on a short or zero-length packet, a full
    // buffer, the deadline, a stall or a lost camera, and reports the bytes already copied in each
    // case. Waiting releases the lock, so the host can write or abort from another thread
    // meanwhile.
    UsbResult bulkIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
        auto& s = d();
        std::unique_lock lock(s.mutex);
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        const std::size_t packet = s.identity.bulkPacketSize;
        std::size_t filled = 0;
        for (;;) {
            // Checked again on each pass, because the camera may have been unplugged or the pipe
            // aborted during a wait.
            if (!usable(s)) return {UsbStatus::noDevice, filled};
            if (s.inHalted) return {UsbStatus::stall, filled};
            const auto now = SteadyClock::now();
            // The link is still busy with the bytes sent before.
            if (s.bandwidth && s.linkFreeAt > now) {
                // The link stays busy past the deadline, so nothing more can arrive in time. The
                // wait still runs to the deadline, as a slow link would make it, but ends early
                // when the pipe dies.
                if (s.linkFreeAt >= deadline) {
                    s.changed.wait_until(lock, deadline, [&] { return !usable(s); });
                    if (!usable(s)) return {UsbStatus::noDevice, filled};
                    return {UsbStatus::timeout, filled};
                }
                s.changed.wait_until(lock, s.linkFreeAt, [&] { return !usable(s); });
                continue;
            }
            if (s.in.empty() || s.in.front().availableAt > now) {
                if (now >= deadline) return {UsbStatus::timeout, filled};
                // Sleeps until the front transfer is due or the deadline passes, whichever is
                // sooner. There is no predicate because the loop checks everything again after
                // each wake, a spurious one included.
                auto until = deadline;
                if (!s.in.empty()) until = std::min(until, s.in.front().availableAt);
                s.changed.wait_until(lock, until);
                continue;
            }
            auto& t = s.in.front();
            const quint64 remaining = t.total() - t.sent;
            if (remaining == 0) {   // a zero-length packet ends the read
                s.in.pop_front();
                return {UsbStatus::ok, filled};
            }
            // Takes no more than the buffer still holds or the transfer still has; a larger
            // transfer continues in the next read.
            std::size_t n = std::size_t(std::min<quint64>(capacity - filled, remaining));
            if (n == 0) return {UsbStatus::ok, filled};
            bool pull = false;
            // Stops at the exact byte. With 1000 bytes sent, a limit of 1100 and 512 bytes to hand
            // over, 100 go out and then the cable is pulled.
            if (s.unplugAt && s.bytesSent + n >= *s.unplugAt) {
                n = std::size_t(*s.unplugAt - s.bytesSent);
                pull = true;
            }
            copy(t, buffer + filled, n);
            filled += n;
            s.bytesSent += n;
            // The bytes are handed over at once and the cost falls on what follows: 512,000 bytes
            // at 1,000,000 bytes per second keep the link busy for 512 ms. Starting from the later
            // of now and linkFreeAt means that idle time earns no credit.
            if (s.bandwidth)
                s.linkFreeAt = std::max(now, s.linkFreeAt) +
                               std::chrono::nanoseconds(quint64(n) * 1000000000ull / s.bandwidth);
            // pullCable() empties the queue that t refers to, so t must not be used after it.
            if (pull) {
                s.pullCable();
                return {UsbStatus::noDevice, filled};
            }
            if (t.sent == t.total()) {
                // With 512-byte packets a 1000-byte transfer ends in a packet of 488 bytes and
                // ends the read, while one of 1024 bytes does not.
                const bool endsShort = t.total() % packet != 0;
                s.in.pop_front();
                if (endsShort) return {UsbStatus::ok, filled};
                // A transfer that fills its last packet does not end the read: the next
                // packet (a zero-length one, or whatever follows) does.
            }
            if (filled == capacity) return {UsbStatus::ok, filled};
        }
    }

    // Delivers one event per call. The event is removed even when the buffer is smaller than it,
    // so the cut-off part does not come with the next read.
    UsbResult interruptIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
        auto& s = d();
        std::unique_lock lock(s.mutex);
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        s.changed.wait_until(lock, deadline, [&] { return !usable(s) || !s.events.empty(); });
        if (!usable(s)) return {UsbStatus::noDevice, 0};
        if (s.events.empty()) return {UsbStatus::timeout, 0};
        const QByteArray e = s.events.front();
        s.events.pop_front();
        const std::size_t n = std::min<std::size_t>(capacity, std::size_t(e.size()));
        std::memcpy(buffer, e.constData(), n);
        return {UsbStatus::ok, n};
    }

    UsbResult classRequest(std::uint8_t request, std::uint16_t, bool, std::uint8_t* data, std::size_t length, int) override {
        auto& s = d();
        std::lock_guard lock(s.mutex);
        if (!usable(s)) return {UsbStatus::noDevice, 0};
        switch (request) {
        // Drops the parked command, partial input and queued answers. A halted endpoint stays
        // halted; that needs clearHalt or a reset.
        case 0x64:   // Cancel
            s.awaitingData.reset();
            s.outAssembly.clear();
            s.in.clear();
            // Rearmed by each cancel: with two polls set, the next two status requests say Device
            // Busy and the third says OK.
            s.busyStatusLeft = s.busyStatusPolls;
            s.changed.notify_all();
            return {UsbStatus::ok, length};
        // Unlike Cancel this also lifts a halt. The PTP session stays open.
        case 0x66:   // Device Reset
            s.resetUsbState();
            s.changed.notify_all();
            return {UsbStatus::ok, 0};
        case 0x67: { // Get Device Status
            // The status begins with its own length and a response code: 4 bytes normally, or 8
            // when the halted bulk-in endpoint, 0x81, is named as well.
            std::uint8_t status[8] = {};
            std::size_t n = 4;
            quint16 code = Code::ok;
            if (s.busyStatusLeft > 0) {
                --s.busyStatusLeft;
                code = Code::deviceBusy;
            }
            if (s.inHalted) {
                status[4] = 0x81;
                n = 8;
            }
            qToLittleEndian<quint16>(quint16(n), status);
            qToLittleEndian<quint16>(code, status + 2);
            n = std::min(n, length);
            std::memcpy(data, status, n);
            return {UsbStatus::ok, n};
        }
        default:
            return {UsbStatus::stall, 0};
        }
    }

    UsbResult clearHalt(Endpoint endpoint) override {
        auto& s = d();
        std::lock_guard lock(s.mutex);
        if (!usable(s)) return {UsbStatus::noDevice, 0};
        // The transfers behind the halt go with it, so the next read does not pick up remains of
        // the stalled answer. When nothing is halted the queue is left alone.
        if (endpoint == Endpoint::bulkIn && s.inHalted) {
            s.inHalted = false;
            s.in.clear();
        }
        return {UsbStatus::ok, 0};
    }

    UsbResult reset() override {
        auto& s = d();
        std::lock_guard lock(s.mutex);
        if (!usable(s)) return {UsbStatus::noDevice, 0};
        s.resetUsbState();
        return {UsbStatus::ok, 0};
    }

    // Ends this pipe for good, while other pipes to the camera keep working. The notify wakes a
    // read blocked on another thread, which then returns noDevice.
    void abort() override {
        auto& s = d();
        std::lock_guard lock(s.mutex);
        m_aborted = true;
        s.changed.notify_all();
    }

private:
    VirtualCamera::Impl& d() const { return *m_camera->d; }
    bool usable(const VirtualCamera::Impl& s) const { return !m_aborted && s.alive(m_generation); }

    // The caller keeps n within what the transfer has left. With a 12-byte head, 8 bytes sent and
    // n = 10, 4 bytes come from the head and 6 from the start of the body range. In-memory answers
    // have no body: their head holds everything, so the second branch is not entered.
    void copy(VirtualCamera::Impl::InTransfer& t, std::uint8_t* dst, std::size_t n) {
        std::size_t done = 0;
        if (t.sent < quint64(t.head.size())) {
            const std::size_t h = std::min<std::size_t>(n, std::size_t(quint64(t.head.size()) - t.sent));
            std::memcpy(dst, t.head.constData() + t.sent, h);
            done = h;
        }
        if (done < n) {
            const quint64 bodyPos = t.sent + done - quint64(t.head.size());
            t.body->read(t.bodyOffset + bodyPos, dst + done, n - done);
        }
        t.sent += n;
    }

    std::shared_ptr<VirtualCamera> m_camera;
    quint64 m_generation;
    bool m_aborted = false;   // guarded by the camera's mutex
};

namespace {
// The PTP date form, such as 20240305T120001. An invalid date becomes an empty string, which PTP
// reads as no date.
QString ptpDate(const QDateTime& dt) {
    return dt.isValid() ? dt.toString(QStringLiteral("yyyyMMdd'T'HHmmss")) : QString();
}
// A PTP array is a 32-bit count followed by its elements.
void writeArray(PTPEncoder& e, const QList<quint16>& list) {
    e.writeUInt32(quint32(list.size()));
    for (quint16 v : list) e.writeUInt16(v);
}
} // namespace

// Fills the table with the standard operations. A dialect can replace any of them with
// registerOperation(), because the table is looked up at each request. Handlers run with the lock
// held, which is why the session ones touch the state directly.
VirtualCamera::VirtualCamera(Identity identity) : d(std::make_unique<Impl>()) {
    d->self = this;
    d->identity = std::move(identity);

    registerOperation(Op::getDeviceInfo, [](VirtualCamera& cam, const OperationRequest&) {
        const Identity id = cam.identity();
        PTPEncoder e;
        // 100 is PTP version 1.00.
        e.writeUInt16(100);
        e.writeUInt32(id.vendorExtensionID);
        e.writeUInt16(id.vendorExtensionVersion);
        e.writeString(id.vendorExtensionDesc);
        e.writeUInt16(0);
        // Taken from the table at request time, so operations registered later are listed and
        // removed ones are not.
        writeArray(e, cam.operationsSupported());
        writeArray(e, id.eventsSupported);
        writeArray(e, id.devicePropertiesSupported);
        writeArray(e, id.captureFormats);
        writeArray(e, id.imageFormats);
        e.writeString(id.manufacturer);
        e.writeString(id.model);
        e.writeString(id.deviceVersion);
        e.writeString(id.serialNumber);
        return OperationReply::withData(e.takeData());
    });
    registerOperation(Op::openSession, [](VirtualCamera& cam, const OperationRequest& req) {
        auto& s = *cam.d;
        // PTP reserves session id 0, so it cannot be opened.
        if (req.param(0) == 0) return OperationReply::error(Code::invalidParameter);
        if (s.sessionOpen) return OperationReply::error(Code::sessionAlreadyOpen);
        s.sessionOpen = true;
        s.sessionID = req.param(0);
        ++s.sessionsOpened;
        return OperationReply::ok();
    });
    registerOperation(Op::closeSession, [](VirtualCamera& cam, const OperationRequest&) {
        cam.d->sessionOpen = false;
        cam.d->sessionID = 0;
        return OperationReply::ok();
    });
    registerOperation(Op::getStorageIDs, [](VirtualCamera& cam, const OperationRequest&) { return cam.storageIDsReply(); });
    registerOperation(Op::getStorageInfo, [](VirtualCamera& cam, const OperationRequest& req) {
        return cam.storageInfoReply(req.param(0));
    });
    registerOperation(Op::getNumObjects, [](VirtualCamera& cam, const OperationRequest& req) {
        // The count travels as a response parameter; this operation has no data phase.
        return OperationReply::ok({quint32(cam.objectHandles(req.param(0), quint16(req.param(1)), req.param(2)).size())});
    });
    registerOperation(Op::getObjectHandles, [](VirtualCamera& cam, const OperationRequest& req) {
        const auto handles = cam.objectHandles(req.param(0), quint16(req.param(1)), req.param(2));
        PTPEncoder e;
        e.writeUInt32(quint32(handles.size()));
        for (quint32 h : handles) e.writeUInt32(h);
        return OperationReply::withData(e.takeData());
    });
    registerOperation(Op::getObjectInfo, [](VirtualCamera& cam, const OperationRequest& req) {
        return cam.objectInfoReply(req.param(0));
    });
    registerOperation(Op::getObject, [](VirtualCamera& cam, const OperationRequest& req) {
        const auto obj = cam.object(req.param(0));
        // Folders and objects without content have no bytes to give and are refused like unknown
        // handles.
        if (!obj || obj->isFolder() || !obj->content) return OperationReply::error(Code::invalidObjectHandle);
        return OperationReply::withStream(obj->content, 0, obj->content->size());
    });
    registerOperation(Op::getPartialObject, [](VirtualCamera& cam, const OperationRequest& req) {
        const auto obj = cam.object(req.param(0));
        if (!obj || obj->isFolder() || !obj->content) return OperationReply::error(Code::invalidObjectHandle);
        const quint64 size = obj->content->size();
        // Clipping the offset first keeps the subtraction on the next line from wrapping. Of a
        // 1000-byte object, offset 900 with length 300 yields 100 bytes; an offset past the end
        // yields none and still answers OK.
        const quint64 offset = std::min<quint64>(req.param(1), size);
        const quint64 length = std::min<quint64>(req.param(2), size - offset);
        auto reply = OperationReply::withStream(obj->content, offset, length);
        // The host learns the number of bytes really sent from this parameter. execute() corrects
        // it when it shortens the read.
        reply.parameters = {quint32(length)};
        return reply;
    });
    registerOperation(Op::getThumb, [](VirtualCamera& cam, const OperationRequest& req) {
        const auto obj = cam.object(req.param(0));
        if (!obj) return OperationReply::error(Code::invalidObjectHandle);
        if (obj->thumbnail.isEmpty()) return OperationReply::error(Code::noThumbnailPresent);
        return OperationReply::withData(obj->thumbnail);
    });
    registerOperation(Op::deleteObject, [](VirtualCamera& cam, const OperationRequest& req) {
        const quint32 handle = req.param(0);
        // This handle means all objects. The loop runs over a copy of the handle list, so removing
        // entries meanwhile is fine. Protected objects and folders are passed over without an
        // error.
        if (handle == 0xFFFFFFFFu) {
            for (quint32 h : cam.objectHandles())
                if (auto o = cam.object(h); o && !o->writeProtected && !o->isFolder()) cam.removeObject(h);
            return OperationReply::ok();
        }
        const auto obj = cam.object(handle);
        if (!obj) return OperationReply::error(Code::invalidObjectHandle);
        if (obj->writeProtected) return OperationReply::error(Code::objectWriteProtected);
        cam.removeObject(handle);
        return OperationReply::ok();
    });
}

VirtualCamera::VirtualCamera() : VirtualCamera(Identity{}) {}

VirtualCamera::~VirtualCamera() = default;

std::shared_ptr<VirtualCamera> VirtualCamera::create() { return std::make_shared<VirtualCamera>(); }

std::shared_ptr<VirtualCamera> VirtualCamera::create(Identity identity) {
    return std::make_shared<VirtualCamera>(std::move(identity));
}

VirtualCamera::Identity VirtualCamera::identity() const {
    std::lock_guard lock(d->mutex);
    return d->identity;
}

// Replaces an existing handler for the opcode. dataOut decides whether a USB command waits for a
// data container before it runs.
void VirtualCamera::registerOperation(quint16 opcode, Handler handler, DataOut dataOut) {
    std::lock_guard lock(d->mutex);
    d->operations[opcode] = {std::move(handler), dataOut};
}

void VirtualCamera::unregisterOperation(quint16 opcode) {
    std::lock_guard lock(d->mutex);
    d->operations.erase(opcode);
}

// Returns a copy, empty when the opcode is not registered. A replacement handler can keep it and
// fall back on the earlier behaviour.
VirtualCamera::Handler VirtualCamera::operation(quint16 opcode) const {
    std::lock_guard lock(d->mutex);
    const auto it = d->operations.find(opcode);
    return it == d->operations.end() ? Handler{} : it->second.handler;
}

OperationReply VirtualCamera::storageIDsReply() const {
    PTPEncoder e;
    const auto list = storages();
    e.writeUInt32(quint32(list.size()));
    for (const auto& st : list) e.writeUInt32(st.storageID);
    return OperationReply::withData(e.takeData());
}

OperationReply VirtualCamera::storageInfoReply(quint32 storageID) const {
    for (const auto& st : storages()) {
        if (st.storageID != storageID) continue;
        PTPEncoder e;
        e.writeUInt16(st.storageType);
        e.writeUInt16(st.filesystemType);
        e.writeUInt16(st.accessCapability);
        e.writeUInt64(st.maxCapacity);
        e.writeUInt64(st.freeSpaceInBytes);
        e.writeUInt32(st.freeSpaceInImages);
        e.writeString(st.description);
        e.writeString(st.volumeLabel);
        return OperationReply::withData(e.takeData());
    }
    return OperationReply::error(Code::invalidStorageID);
}

// The fields must keep the order of the PTP ObjectInfo dataset, which has no tags; the ones
// without a counterpart here are written as zero or empty.
OperationReply VirtualCamera::objectInfoReply(quint32 handle) const {
    const auto obj = object(handle);
    if (!obj) return OperationReply::error(Code::invalidObjectHandle);
    PTPEncoder e;
    e.writeUInt32(obj->storageID);
    e.writeUInt16(obj->format);
    e.writeUInt16(obj->writeProtected ? 1 : 0);
    // The field has 32 bits, so a larger object reports 0xFFFFFFFF.
    e.writeUInt32(obj->size() > 0xFFFFFFFFull ? 0xFFFFFFFFu : quint32(obj->size()));
    // The thumbnail GetThumb serves: its byte count and the pixel size its own header gives.
    const QSize thumbnailPixels = ObjectContent::encodedPixelSize(obj->thumbnail);
    e.writeUInt16(obj->thumbnail.isEmpty() ? 0 : Code::formatJpeg);
    e.writeUInt32(quint32(obj->thumbnail.size()));
    e.writeUInt32(thumbnailPixels.isValid() ? quint32(thumbnailPixels.width()) : 0);
    e.writeUInt32(thumbnailPixels.isValid() ? quint32(thumbnailPixels.height()) : 0);
    // The picture's own size when its bytes hold one, as a body reads it off the file it wrote.
    const QSize pixels = obj->content ? obj->content->pixelSize() : QSize();
    e.writeUInt32(pixels.isValid() ? quint32(pixels.width()) : obj->width);
    e.writeUInt32(pixels.isValid() ? quint32(pixels.height()) : obj->height);
    // Bit depth: 24 for files, 0 for folders.
    e.writeUInt32(obj->isFolder() ? 0 : 24);
    e.writeUInt32(obj->parent);
    // Association type 1 marks a generic folder. The two zeros after it are the association
    // description and the sequence number.
    e.writeUInt16(obj->isFolder() ? 1 : 0);
    e.writeUInt32(0);
    e.writeUInt32(0);
    e.writeString(obj->filename);
    // The capture date is also given as the modification date; the empty string after them is the
    // keywords field.
    e.writeString(ptpDate(obj->captureDate));
    e.writeString(ptpDate(obj->captureDate));
    e.writeString(QString());
    return OperationReply::withData(e.takeData());
}

QList<quint16> VirtualCamera::operationsSupported() const {
    std::lock_guard lock(d->mutex);
    QList<quint16> out;
    // The map is ordered, so the codes come out ascending whatever the order of registration.
    for (const auto& [code, op] : d->operations) out.append(code);
    return out;
}

// The one entry for requests from USB and from direct callers. It holds the lock across the
// handler and the observer, so operations run one at a time. The request is recorded before
// anything can refuse it, so the received lists also show refused and unanswered ones.
std::optional<OperationReply> VirtualCamera::execute(const OperationRequest& req) {
    std::lock_guard lock(d->mutex);
    d->received.append(req.opcode);
    d->receivedTids.append(req.transactionID);
    // Every read of an object's bytes: whole (GetObject, Canon's 0x9104) or a block of it
    // (GetPartialObject), which a host falls back to when the whole read fails.
    const bool partial = req.opcode == Op::getPartialObject;
    const bool objectTransfer = req.opcode == Op::getObject || req.opcode == 0x9104 || partial;
    // A download of the whole photo begins with a whole read or with the first block.
    if (objectTransfer && (!partial || req.param(1) == 0)) ++d->objectTransferRequests;
    // A refused read hands nothing out: a body that gives each image once keeps it.
    auto reply = objectTransfer && d->objectTransfersFail ? std::optional<OperationReply>(OperationReply::error(0x2007)) // Incomplete Transfer
                                                          : d->answer(req);
    if (objectTransfer && reply && reply->code == Code::ok && reply->hasData()) {
        if (d->objectBytesWithheld > 0) {
            // The body holds the object that much shorter: no read reaches past that end.
            quint64 cut = std::min(d->objectBytesWithheld, reply->dataLength());
            // With a 1000-byte object and 100 withheld the end lies at 900. A read of 150 bytes
            // from 800 would reach 950 and loses 50, one of 50 bytes from 950 loses all of them,
            // and one that ends before 900 is untouched.
            if (reply->stream) {
                const quint64 size = reply->stream->size();
                const quint64 end = size > d->objectBytesWithheld ? size - d->objectBytesWithheld : 0;
                const quint64 readEnd = reply->streamOffset + reply->streamLength;
                cut = readEnd > end ? std::min(readEnd - end, reply->streamLength) : 0;
                reply->streamLength -= cut;
            } else {
                // An in-memory answer has no known place in an object, so the bytes come off its
                // end.
                reply->data->chop(qsizetype(cut));
            }
            if (partial && !reply->parameters.empty()) reply->parameters[0] = quint32(reply->dataLength());
        }
    }
    // Runs last, so the observer sees the reply as it goes out, already shortened, or an empty one
    // when the camera stays silent. It is called with the lock held.
    if (d->observer) d->observer(req, reply);
    return reply;
}

void VirtualCamera::setObjectBytesWithheld(quint64 bytes) {
    std::lock_guard lock(d->mutex);
    d->objectBytesWithheld = bytes;
}

void VirtualCamera::setObjectTransfersFail(bool fail) {
    std::lock_guard lock(d->mutex);
    d->objectTransfersFail = fail;
}

int VirtualCamera::objectTransferRequests() const {
    std::lock_guard lock(d->mutex);
    return d->objectTransferRequests;
}

void VirtualCamera::setTransactionObserver(TransactionObserver observer) {
    std::lock_guard lock(d->mutex);
    d->observer = std::move(observer);
}

void VirtualCamera::resetLink() {
    std::lock_guard lock(d->mutex);
    d->resetLink();
}

void VirtualCamera::addLinkResetListener(std::function<void()> listener) {
    std::lock_guard lock(d->mutex);
    d->linkResetListeners.push_back(std::move(listener));
}

QList<quint16> VirtualCamera::receivedOperations() const {
    std::lock_guard lock(d->mutex);
    return d->received;
}

QList<quint32> VirtualCamera::receivedTransactionIDs() const {
    std::lock_guard lock(d->mutex);
    return d->receivedTids;
}

bool VirtualCamera::isSessionOpen() const {
    std::lock_guard lock(d->mutex);
    return d->sessionOpen;
}

quint32 VirtualCamera::sessionID() const {
    std::lock_guard lock(d->mutex);
    return d->sessionID;
}

quint32 VirtualCamera::sessionsOpened() const {
    std::lock_guard lock(d->mutex);
    return d->sessionsOpened;
}

// Lifts only the session check; the opcode still needs a registered handler.
void VirtualCamera::allowWithoutSession(quint16 opcode) {
    std::lock_guard lock(d->mutex);
    d->sessionless.insert(opcode);
}

// Sets the session without running the OpenSession handler, and replaces one that is already open.
// A given id counts as one more session opened; no id closes it.
void VirtualCamera::setSession(std::optional<quint32> sessionID) {
    std::lock_guard lock(d->mutex);
    d->sessionOpen = sessionID.has_value();
    d->sessionID = sessionID.value_or(0);
    if (sessionID) ++d->sessionsOpened;
}

void VirtualCamera::addStorage(SimStorage storage) {
    std::lock_guard lock(d->mutex);
    d->storages.append(std::move(storage));
}

// The objects go with their storage, so no handle is left that names a missing card. No event is
// posted.
void VirtualCamera::removeStorage(quint32 storageID) {
    std::lock_guard lock(d->mutex);
    d->storages.removeIf([&](const SimStorage& s) { return s.storageID == storageID; });
    std::erase_if(d->objects, [&](const auto& kv) { return kv.second.storageID == storageID; });
}

QList<SimStorage> VirtualCamera::storages() const {
    std::lock_guard lock(d->mutex);
    return d->storages;
}

quint32 VirtualCamera::addObject(SimObject object) {
    std::lock_guard lock(d->mutex);
    // Handle 0 asks for the next free one. An explicit handle moves the counter past itself: after
    // 0x2000 the next free one is 0x2001. A handle already in use is overwritten.
    if (object.handle == 0) object.handle = d->nextHandle++;
    d->nextHandle = std::max(d->nextHandle, object.handle + 1);
    const quint32 handle = object.handle;
    d->objects[handle] = std::move(object);
    return handle;
}

// Takes out this entry only: objects filed under it stay, and no event is posted.
bool VirtualCamera::removeObject(quint32 handle) {
    std::lock_guard lock(d->mutex);
    return d->objects.erase(handle) > 0;
}

// Returns a copy, so the result stays usable when the object is removed. The content is shared,
// which lets a transfer already queued run to its end.
std::optional<SimObject> VirtualCamera::object(quint32 handle) const {
    std::lock_guard lock(d->mutex);
    auto it = d->objects.find(handle);
    if (it == d->objects.end()) return std::nullopt;
    return it->second;
}

// Follows the PTP wildcards. Storage 0xFFFFFFFF matches every card and format 0 every format.
// Parent 0 does not filter, 0xFFFFFFFF keeps just the objects at the root, and another value keeps
// the direct children of that folder. Handles come out in ascending order.
QList<quint32> VirtualCamera::objectHandles(quint32 storageID, quint16 format, quint32 parent) const {
    std::lock_guard lock(d->mutex);
    QList<quint32> out;
    for (const auto& [h, o] : d->objects) {
        if (storageID != 0xFFFFFFFFu && o.storageID != storageID) continue;
        if (format && o.format != format) continue;
        if (parent == 0xFFFFFFFFu && o.parent != 0) continue;
        if (parent != 0 && parent != 0xFFFFFFFFu && o.parent != parent) continue;
        out.append(h);
    }
    return out;
}

QList<quint32> VirtualCamera::fillCard(int count, quint64 jpegSize, quint64 rawSize) {
    std::lock_guard lock(d->mutex);
    if (d->storages.isEmpty()) addStorage(SimStorage{});
    const quint32 storage = d->storages.first().storageID;
    SimObject dcim;
    dcim.storageID = storage;
    dcim.format = Code::formatAssociation;
    dcim.filename = QStringLiteral("DCIM");
    const quint32 dcimHandle = addObject(dcim);
    SimObject folder = dcim;
    folder.filename = QStringLiteral("100KIVO");
    // addObject() got a copy, so dcim itself does not know its handle; the returned one links the
    // numbered folder to it.
    folder.parent = dcimHandle;
    addObject(folder);
    QList<quint32> handles;
    for (int i = 0; i < count; ++i) handles += capture(jpegSize, rawSize);
    // A card filled before the host looked announces nothing.
    d->events.clear();
    return handles;
}

QList<quint32> VirtualCamera::capture(quint64 jpegSize, quint64 rawSize) {
    std::lock_guard lock(d->mutex);
    if (d->storages.isEmpty()) addStorage(SimStorage{});
    // Without a numbered folder the files go to the root of the first storage.
    quint32 folder = 0;
    for (const auto& [h, o] : d->objects)
        if (o.isFolder() && o.parent != 0) folder = h;   // the newest numbered folder
    const quint32 storage = folder ? d->objects[folder].storageID : d->storages.first().storageID;
    const int number = d->nextImageNumber++;
    // Each shot is dated one second after the one before: number 1 gets 12:00:01. The dates follow
    // from the number alone, so runs can be repeated exactly.
    const QDateTime when = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC).addSecs(number);
    QList<quint32> added;
    auto make = [&](const QString& ext, quint16 format, std::shared_ptr<ObjectContent> content) {
        SimObject o;
        o.storageID = storage;
        o.parent = folder;
        o.format = format;
        o.filename = shotFileName(number, ext);
        o.captureDate = when;
        o.content = std::move(content);
        o.thumbnail = o.content->thumbnail(); // of this file's own picture, whatever its size
        const quint32 h = addObject(std::move(o));
        added.append(h);
        // Posted after addObject(), so a host that reacts to the event finds the object.
        postEvent(Code::eventObjectAdded, {h});
    };
    // The RAW file first, then the JPEG of the same shot, as bodies write and announce them.
    if (rawSize)
        make(d->identity.rawExtension, d->identity.rawFormat,
             ObjectContent::raw(rawSize, quint32(number) + 100000, {d->identity.rawExtension, d->identity.model, when}));
    // A size of 0 leaves that file out. With both sizes 0 a number is still used up and the result
    // is empty.
    if (jpegSize) make(QStringLiteral("JPG"), Code::formatJpeg, ObjectContent::jpeg(jpegSize, quint32(number), when));
    return added;
}

// Draws from the counter capture() uses, so a dialect that makes its own shots does not repeat a
// number.
int VirtualCamera::takeImageNumber() {
    std::lock_guard lock(d->mutex);
    return d->nextImageNumber++;
}

void VirtualCamera::setNextImageNumber(int number) {
    std::lock_guard lock(d->mutex);
    d->nextImageNumber = number;
}

void VirtualCamera::setNextShotName(QString name) {
    std::lock_guard lock(d->mutex);
    d->nextShotName = std::move(name);
}

std::optional<QString> VirtualCamera::takeNextShotName() {
    std::lock_guard lock(d->mutex);
    // Clears the name while returning it, so it serves one shot. capture() does not look at it.
    return std::exchange(d->nextShotName, std::nullopt);
}

QString VirtualCamera::shotFileName(int number, const QString& extension) const {
    std::lock_guard lock(d->mutex);
    // The number wraps at the digit count. With four digits the modulus is 10000: 7 gives 0007,
    // 12345 gives 2345 and 10000 gives 0000.
    int modulus = 1;
    for (int i = 0; i < d->identity.fileNumberDigits; ++i) modulus *= 10;
    return QStringLiteral("%1%2.%3")
        .arg(d->identity.fileNamePrefix)
        .arg(number % modulus, d->identity.fileNumberDigits, 10, QLatin1Char('0'))
        .arg(extension);
}

void VirtualCamera::setShotSizes(quint64 jpegSize, quint64 rawSize) {
    std::lock_guard lock(d->mutex);
    d->shotJpegSize = jpegSize;
    d->shotRawSize = rawSize;
}

quint64 VirtualCamera::shotJpegSize(quint64 fallback) const {
    std::lock_guard lock(d->mutex);
    // 0 counts as not set and yields the caller's fallback.
    return d->shotJpegSize ? d->shotJpegSize : fallback;
}

quint64 VirtualCamera::shotRawSize(quint64 fallback) const {
    std::lock_guard lock(d->mutex);
    return d->shotRawSize ? d->shotRawSize : fallback;
}

void VirtualCamera::postEvent(quint16 code, std::vector<quint32> parameters) {
    std::lock_guard lock(d->mutex);
    // A PTP event carries at most three parameters; further ones are dropped.
    const std::size_t count = std::min<std::size_t>(parameters.size(), 3);
    QByteArray e(qsizetype(12 + 4 * count), Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(e.data());
    qToLittleEndian<quint32>(quint32(e.size()), p);
    qToLittleEndian<quint16>(4, p + 4);
    qToLittleEndian<quint16>(code, p + 6);
    // Events belong to no transaction here, so the id is 0.
    qToLittleEndian<quint32>(0, p + 8);
    for (std::size_t i = 0; i < count; ++i) qToLittleEndian<quint32>(parameters[i], p + 12 + 4 * i);
    d->events.push_back(std::move(e));
    d->changed.notify_all();
}

// Takes from the queue interruptIn reads, so an event reaches one reader or the other, not both.
// The result is a whole container with its 12-byte header.
std::optional<QByteArray> VirtualCamera::popEvent() {
    std::lock_guard lock(d->mutex);
    if (d->events.empty()) return std::nullopt;
    QByteArray e = d->events.front();
    d->events.pop_front();
    return e;
}

int VirtualCamera::pendingEventCount() const {
    std::lock_guard lock(d->mutex);
    return int(d->events.size());
}

void VirtualCamera::scriptBusy(quint16 opcode, int times) { scriptAnswer(opcode, Code::deviceBusy, times); }

void VirtualCamera::scriptAnswer(quint16 opcode, quint16 code, int times) {
    std::lock_guard lock(d->mutex);
    // Replaces an earlier script for the opcode instead of adding to it. scriptBusy() shares this
    // table, so the later of the two calls counts.
    d->answers[opcode] = {code, times};
}

void VirtualCamera::scriptDelay(quint16 opcode, std::chrono::milliseconds delay) {
    std::lock_guard lock(d->mutex);
    // Not counted down: the delay holds until it is set again or clearFaults() removes it.
    d->delay[opcode] = delay;
}

void VirtualCamera::scriptSilence(quint16 opcode, int times) {
    std::lock_guard lock(d->mutex);
    d->silence[opcode] = times;
}

void VirtualCamera::scriptStall(quint16 opcode, int times) {
    std::lock_guard lock(d->mutex);
    d->stall[opcode] = times;
}

void VirtualCamera::setOutsideSession(OutsideSession answer) {
    std::lock_guard lock(d->mutex);
    d->outsideSession = answer;
}

void VirtualCamera::scriptBusyStatusPolls(int polls) {
    std::lock_guard lock(d->mutex);
    // Takes effect with the next Cancel request, which copies it into the running count.
    d->busyStatusPolls = polls;
}

void VirtualCamera::setLinkBandwidth(quint64 bytesPerSecond) {
    std::lock_guard lock(d->mutex);
    d->bandwidth = bytesPerSecond;
}

void VirtualCamera::setSendsZeroLengthPackets(bool on) {
    std::lock_guard lock(d->mutex);
    d->zeroLengthPackets = on;
}

void VirtualCamera::unplugAfterBytes(quint64 bytes) {
    std::lock_guard lock(d->mutex);
    // Counted from now, not from the attach: with 5000 bytes already sent, 300 more puts the limit
    // at 5300.
    d->unplugAt = d->bytesSent + bytes;
}

// Ends the scripted answers, silences, stalls and delays, the bandwidth limit and a planned
// unplug. Settings such as the outside-session behaviour and the withheld bytes keep their values.
void VirtualCamera::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->answers.clear();
    d->silence.clear();
    d->stall.clear();
    d->delay.clear();
    d->busyStatusPolls = 0;
    d->bandwidth = 0;
    d->unplugAt.reset();
}

std::shared_ptr<Platform::CameraDevice> VirtualCamera::attach(Platform::ImageCaptureService& service) {
    return attach(service, AttachOptions{});
}

std::shared_ptr<Platform::CameraDevice> VirtualCamera::attach(Platform::ImageCaptureService& service, AttachOptions options) {
    quint64 generation = 0;
    Identity id;
    {
        std::lock_guard lock(d->mutex);
        d->plugged = true;
        // From here on pipes of an earlier attachment report noDevice.
        generation = ++d->generation;
        d->resetLink();   // plugged in anew: the body starts a new link
        d->resetUsbState();
        d->service = &service;
        id = d->identity;
    }
    Platform::CameraDevice::Description desc;
    desc.usbName = id.usbManufacturer.isEmpty() && id.usbProduct.isEmpty()
                       ? id.model
                       : KivoImageCapture::usbStringsName(id.usbManufacturer, id.usbProduct);
    {
        // Named as the monitor names a body it finds on the bus: by its DeviceInfo, asked
        // outside a session over a pipe of its own. The virtual body answers at once.
        VirtualUsbPipe pipe(shared_from_this(), generation);
        // The request runs through execute() like any other, so it shows in receivedOperations()
        // and can use up a scripted fault for GetDeviceInfo or for any operation.
        KivoImageCapture::nameByDeviceInfo(pipe, options.transferTimeoutMs, desc);
    }
    desc.usbVendorID = id.usbVendorID;
    desc.usbProductID = id.usbProductID;
    // Changes with each attachment, as the low 16 bits of the generation are mixed in: the third
    // one gives 0x00100003.
    desc.usbLocationID = 0x00100000u | quint32(generation & 0xFFFF);
    if (!id.serialNumber.isEmpty()) desc.serialNumberString = id.serialNumber;
    // Leaves the generation out, so the same body keeps its identity when it is plugged in again.
    desc.persistentIDString = QStringLiteral("%1-%2:%3-%4")
                                  .arg(id.usbLocation)
                                  .arg(id.usbVendorID, 4, 16, QLatin1Char('0'))
                                  .arg(id.usbProductID, 4, 16, QLatin1Char('0'))
                                  .arg(id.serialNumber);
    desc.productKind = QStringLiteral("Camera");
    KivoImageCapture::UsbCameraDevice::Options deviceOptions;
    deviceOptions.link.timeoutMs = options.transferTimeoutMs;
    deviceOptions.eventPollMs = options.eventPollMs;
    // Weak, so that the function which opens pipes does not keep the camera alive for as long as
    // the device exists.
    std::weak_ptr<VirtualCamera> weak = weak_from_this();
    auto device = std::make_shared<KivoImageCapture::UsbCameraDevice>(
        desc,
        [weak, generation](Platform::ImageCaptureError& error) -> std::unique_ptr<Platform::UsbPipe> {
            auto camera = weak.lock();
            // The device may outlive its attachment. Opening it after an unplug or a later attach
            // fails here instead of reaching the new connection.
            if (!camera || !camera->d->alive(generation)) {
                error = {Platform::ImageCaptureError::Code::deviceRemoved,
                         QStringLiteral("The camera is no longer connected. Connect it again and switch it on."), 0};
                return nullptr;
            }
            return std::make_unique<VirtualUsbPipe>(camera, generation);
        },
        deviceOptions);
    auto* svc = &service;
    // The raw pointer is deliberate: a shared one stored in the device's own connection would keep
    // the device alive forever. With svc as context the removal runs on the service's thread.
    QObject::connect(device.get(), &KivoImageCapture::UsbCameraDevice::transportLost, svc,
                     [svc, raw = device.get()] { svc->removeDevice(raw); });
    {
        std::lock_guard lock(d->mutex);
        // Stored before the service hears of the device, so an unplug set off by addDevice()
        // already finds it to remove.
        d->device = device;
    }
    service.addDevice(device);
    return device;
}

std::shared_ptr<Platform::CameraDevice> VirtualCamera::device() const {
    std::lock_guard lock(d->mutex);
    // Null once unplugged, even while someone still holds the device object.
    return d->plugged ? d->device.lock() : nullptr;
}

void VirtualCamera::unplug() {
    std::lock_guard lock(d->mutex);
    d->pullCable();
}

bool VirtualCamera::isPlugged() const {
    std::lock_guard lock(d->mutex);
    return d->plugged;
}

// The running total over all attachments; it is not reset by a new attach and is what
// unplugAfterBytes() counts from.
quint64 VirtualCamera::bytesSentToHost() const {
    std::lock_guard lock(d->mutex);
    return d->bytesSent;
}

} // namespace KivoCameraSim
