/*
 * Runs a PTP camera on USB behind a device object used from the GUI thread. Requests become jobs
 * for one worker thread, which makes the blocking transactions and posts results back through
 * postToGuiThread; a second thread reads the interrupt endpoint while a session is open. Callers'
 * commands, downloads and deletions go ahead of catalog and thumbnail jobs. Opening a session
 * creates the pipe and the link that the other jobs need, and closing it takes them down. Once the
 * device is marked removed, queued jobs fail without running, and a generation counter makes
 * outdated catalog results drop out.
 */
#include "Platform/ImageCapture/Usb/UsbCameraDevice.h"
#include "PTPWire/PTPObjectInfo.h"
#include "Platform/ImageCapture/UsbPipe.h"
#include "Platform/EventLoopTurn.h"
#include "Platform/PhotoFileWriter.h"

#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPStorageInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtEndian>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using Platform::CameraFile;
using Platform::ImageCaptureError;
using Platform::UsbPipe;
using Platform::UsbStatus;
using ErrorCode = Platform::ImageCaptureError::Code;

namespace KivoImageCapture {

namespace {
namespace Op = KivoPTPKit::PTPOpcode;
namespace Rc = KivoPTPKit::PTPResponse;
namespace Ev = KivoPTPKit::PTPEvent;


// A response of 0 means that no PTP response code belongs to the error, as with a time-out or a
// missing session.
ImageCaptureError makeError(ErrorCode code, QString text, quint16 response = 0) { return {code, std::move(text), response}; }

ImageCaptureError removedError() {
    return makeError(ErrorCode::deviceRemoved,
                     QStringLiteral("The camera is no longer connected. Connect it again and switch it on."));
}
ImageCaptureError cancelledError() {
    return makeError(ErrorCode::cancelled, QStringLiteral("The request was cancelled because the camera was released."));
}
ImageCaptureError notOpenError() {
    return makeError(ErrorCode::sessionNotOpen, QStringLiteral("No session is open on the camera."));
}

// The switch covers transactions that broke. One that completed leaves it through the first case
// and is reported by its response code, so call this only after a failure or a refused operation:
// with an ok code it would still build an error. Operation 0x1008 answered with 0x2009, for
// example, gives "The camera answered operation 0x1008 with response 0x2009." and carries 0x2009
// along.
ImageCaptureError errorFor(const StillImageLink::Result& r, quint16 opcode) {
    switch (r.failure) {
    case StillImageLink::Failure::none: break;
    case StillImageLink::Failure::timeout:
        return makeError(ErrorCode::timeout,
            QStringLiteral("The camera did not answer operation %1 in time (%2). Check that it is switched on and not "
                           "busy, then try again.").arg(hex4(opcode), r.detail));
    case StillImageLink::Failure::disconnected:
        return makeError(ErrorCode::deviceRemoved,
            QStringLiteral("The camera was disconnected during operation %1 (%2). Connect it again and switch it on.")
                .arg(hex4(opcode), r.detail));
    case StillImageLink::Failure::stalled:
        return makeError(ErrorCode::ioError,
            QStringLiteral("The camera stopped operation %1 (%2); the USB pipe was reset.").arg(hex4(opcode), r.detail));
    case StillImageLink::Failure::ioError:
        return makeError(ErrorCode::ioError,
            QStringLiteral("USB transfer of operation %1 failed (%2). Check the cable and the port.").arg(hex4(opcode), r.detail));
    case StillImageLink::Failure::protocolError:
        return makeError(ErrorCode::protocolError,
            QStringLiteral("The camera's answer to operation %1 did not follow the protocol: %2.").arg(hex4(opcode), r.detail));
    case StillImageLink::Failure::sinkFailed:
        return makeError(ErrorCode::fileError, QStringLiteral("The data of operation %1 could not be stored: %2.").arg(hex4(opcode), r.detail));
    }
    return makeError(ErrorCode::cameraError,
                     QStringLiteral("The camera answered operation %1 with response %2.").arg(hex4(opcode), hex4(r.code)), r.code);
}

} // namespace

// Result of one catalog read, shared by its jobs. It has no lock: the worker fills it, and the GUI
// thread looks at it only after the finishing step, which comes behind the last job that writes to
// it.
struct UsbCameraDevice::CatalogBuild {
    QList<StorageRecord> storages;
    QList<ItemRecord> items;
    std::optional<ImageCaptureError> error;
};

// State and threads behind one device. The worker thread runs the jobs and owns opening and
// closing; the event thread lives from startEvents() to stopEvents(). Two mutexes split the shared
// state, one for jobs and pipe, one for waiting events, and no code here holds both at once.
struct UsbCameraDevice::Worker {
    // One of the two functions is called, once, for a job: run on the worker, or fail when it
    // can't run. fail may be called on the worker, on the posting thread or on the thread
    // destroying the device, so it has to post to the GUI thread rather than act directly.
    struct Job {
        std::function<void(Worker&)> run;
        std::function<void(const ImageCaptureError&)> fail;
    };

    Worker(PipeOpener o, Options opt) : opener(std::move(o)), options(opt) {}

    PipeOpener opener;
    Options options;

    // Guards both queues, stopping and the pipe pointer. It is not recursive, so code that holds
    // it must not call post(), abortPipe() or gone().
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> foreground;
    std::deque<Job> background;
    bool stopping = false;
    // Goes from false to true and is not set back: a camera that returns needs a new device
    // object.
    std::atomic<bool> removed{false};
    std::shared_ptr<UsbPipe> pipe;          // set and reset on the worker, aborted from anywhere
    std::unique_ptr<StillImageLink> link;   // worker thread only
    std::thread thread;
    std::thread eventThread;
    // Atomic because eventLoop() reads it without a lock.
    std::atomic<bool> eventStop{false};
    QPointer<UsbCameraDevice> device;       // dereferenced on the GUI thread only

    // Events read from the interrupt pipe wait here for the GUI thread, which takes them in
    // slices. An event identical to one still waiting says nothing new and is not kept twice;
    // when maxWaitingEvents wait, the event thread stops reading until there is room, so a
    // camera that floods its interrupt pipe keeps its surplus itself (the bus holds it back).
    std::mutex eventMutex;
    std::condition_variable eventRoom;
    std::deque<QByteArray> waitingEvents;
    // Same contents as waitingEvents, for a quick duplicate test. Change both under one hold of
    // eventMutex, or a later event could be dropped as a duplicate of one already taken.
    QSet<QByteArray> waitingSet;
    bool takePosted = false;                // a take of the GUI thread is queued or running

    void start() { thread = std::thread([this] { loop(); }); }

    // Callable from any thread, the worker included. Once the destructor has set stopping, nothing
    // more is queued and the job fails at once, so its caller still gets an answer.
    void post(Job job, bool isBackground) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                (isBackground ? background : foreground).push_back(std::move(job));
                wake.notify_one();
                return;
            }
        }
        // Called with the mutex released, because fail is the job's own code and could otherwise
        // block on it.
        job.fail(cancelledError());
    }

    // A background job is picked only when no foreground job waits, and a running job is not
    // interrupted by a newer one. So a caller's request waits for the job in progress, not for the
    // whole background queue.
    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !foreground.empty() || !background.empty(); });
                // Jobs still queued are left where they are; the destructor fails them after
                // joining this thread.
                if (stopping) return;
                auto& queue = foreground.empty() ? background : foreground;
                job = std::move(queue.front());
                queue.pop_front();
            }
            // Tested outside the lock, as are the calls below: a job may post further jobs or
            // reach gone(), and both take the mutex.
            if (removed)
                job.fail(removedError());
            else
                job.run(*this);
        }
    }

    // Marks the device gone after a transfer found it so, and tells the GUI thread once.
    void gone() {
        // The worker and the event thread can both find the camera missing; exchange lets the
        // first one through and silences the second. After markRemoved() it silences both, so
        // transportLost is not emitted for a removal that was announced from outside.
        if (removed.exchange(true)) return;
        // Ends the transfer the other thread may be waiting in, instead of leaving it to its
        // time-out.
        abortPipe();
        CameraDevice::postToGuiThread([d = device] { if (d) d->onTransportGone(); });
    }

    // Holding the mutex keeps releasePipe() from destroying the pipe between the test and the
    // call.
    void abortPipe() {
        std::lock_guard lock(mutex);
        if (pipe) pipe->abort();
    }

    // Transactions go through here rather than straight to the link, so that a disconnection found
    // by any job marks the device removed. The link must exist; jobs test it first.
    StillImageLink::Result transact(quint16 opcode, const std::vector<quint32>& params,
                                    const QByteArray* out, DataSink* in) {
        auto r = link->transact(opcode, params, out, in);
        if (r.failure == StillImageLink::Failure::disconnected) gone();
        return r;
    }

    void startEvents() {
        // Has to come before the thread starts, or a flag left from an earlier session would end
        // the loop at once. The earlier thread must have been joined too, since assigning to a
        // running std::thread terminates the program.
        eventStop = false;
        eventThread = std::thread([this] { eventLoop(); });
    }

    // Returns when the event thread has ended, which can take up to the current poll
    // (eventPollMs). Don't hold either mutex while calling: the event thread may need one of them
    // to get to its end. Calling it with no event thread is harmless.
    void stopEvents() {
        {
            std::lock_guard lock(eventMutex);
            // Set under eventMutex although it is atomic: otherwise queueEvent() could test it,
            // miss the change and fall asleep just after the notification.
            eventStop = true;
            // Events of the ending session are dropped. A take already posted then finds nothing
            // and clears takePosted, so that flag is left alone here.
            waitingEvents.clear();
            waitingSet.clear();
        }
        eventRoom.notify_all();
        if (eventThread.joinable()) eventThread.join();
    }

    // Event thread. False when the events are stopped meanwhile.
    bool queueEvent(QByteArray event) {
        std::unique_lock lock(eventMutex);
        // Compares the whole container, so the same code with another parameter or transaction id
        // counts as a different event.
        if (waitingSet.contains(event)) return !eventStop;
        // The duplicate test needs no repeat after this wait: the event thread alone adds events,
        // so the set can only have shrunk meanwhile.
        eventRoom.wait(lock, [this] { return eventStop || waitingEvents.size() < UsbCameraDevice::maxWaitingEvents; });
        if (eventStop) return false;
        waitingSet.insert(event);
        waitingEvents.push_back(std::move(event));
        // One take serves however many events arrive before it ends. Posting one per event would
        // fill the GUI thread's queue in a flood.
        if (!takePosted) {
            takePosted = true;
            CameraDevice::postToGuiThread([d = device] { if (d) d->takeEvents(); });
        }
        return true;
    }

    // GUI thread: the next waiting event; none (and no take queued any more) when all are taken.
    std::optional<QByteArray> nextEvent() {
        std::optional<QByteArray> event;
        {
            std::lock_guard lock(eventMutex);
            if (waitingEvents.empty()) {
                // Cleared under the lock that saw the queue empty. An event queued right
                // afterwards therefore finds the flag false and posts a new take; with a gap
                // between the two steps it could wait unnoticed.
                takePosted = false;
                return std::nullopt;
            }
            event = std::move(waitingEvents.front());
            waitingEvents.pop_front();
            waitingSet.remove(*event);
        }
        // One waiter at most: the event thread.
        eventRoom.notify_one();
        return event;
    }

    std::size_t waitingEventCount() {
        std::lock_guard lock(eventMutex);
        return waitingEvents.size();
    }

    // A poll that ends without an event and with status ok or a time-out just goes round again,
    // which is also when a stop is noticed.
    void eventLoop() {
        while (!eventStop) {
            UsbStatus status = UsbStatus::ok;
            auto event = link->readEvent(options.eventPollMs, status);
            if (event) {
                if (!queueEvent(std::move(*event))) return;
                continue;
            }
            if (status == UsbStatus::noDevice) {
                // During a stop the missing device is not reported, since the session is being
                // taken down anyway.
                if (!eventStop) gone();
                return;
            }
            if (status == UsbStatus::stall) {
                std::lock_guard lock(mutex);
                // A halted endpoint keeps refusing transfers until the halt is cleared. The mutex
                // keeps the pipe in place for the call.
                if (pipe) pipe->clearHalt(UsbPipe::Endpoint::interruptIn);
            } else if (status == UsbStatus::ioError || status == UsbStatus::overflow) {
                // These errors can come back immediately, so the pause keeps a persistent one from
                // turning the loop into a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(options.eventPollMs));
            }
        }
    }

    // The order matters: the event thread uses the link, and the link holds a reference to the
    // pipe. So the thread is joined first, then the link goes, then the pipe. The mutex is taken
    // only for the last step, because the event thread may want it before it can end.
    void releasePipe() {
        stopEvents();
        link.reset();
        std::lock_guard lock(mutex);
        pipe.reset();
    }

    void openSession() {
        // Asking again while a session is open reports success and sends nothing to the camera.
        if (link) {
            CameraDevice::postToGuiThread([d = device] { if (d) emit d->didOpenSession(std::nullopt); });
            return;
        }
        ImageCaptureError error;
        std::unique_ptr<UsbPipe> opened = opener ? opener(error) : nullptr;
        if (!opened) {
            // Only denied access or a device in use by someone else marks the camera as
            // restricted; other failures to open are passed on as they are. The mark is lifted by
            // the next successful opening.
            const bool restricted = error.code == ErrorCode::accessDenied || error.code == ErrorCode::deviceInUse;
            CameraDevice::postToGuiThread([d = device, error, restricted] {
                if (!d) return;
                if (restricted) d->setAccessRestricted(true);
                emit d->didOpenSession(error);
            });
            return;
        }
        {
            // The mutex is for abortPipe(), which may read the pointer from another thread.
            std::lock_guard lock(mutex);
            pipe = std::move(opened);
        }
        link = std::make_unique<StillImageLink>(*pipe, options.link);
        // The parameter is the session id, which PTP requires to be other than zero.
        const auto r = transact(Op::openSession, {1}, nullptr, nullptr);
        // A camera that still holds a session, perhaps from an earlier connection, answers
        // sessionAlreadyOpen; that is as good as a new one here.
        if (!r.ok() || (r.code != Rc::ok && r.code != Rc::sessionAlreadyOpen)) {
            ImageCaptureError e = r.ok() ? makeError(ErrorCode::cameraError,
                                                     QStringLiteral("The camera refused to open a session (response %1). "
                                                                    "Switch it off and on, then connect it again.").arg(hex4(r.code)),
                                                     r.code)
                                         : errorFor(r, Op::openSession);
            // The event thread has not started yet, so this only takes down the link and the pipe.
            // With the link gone, a later request tries the whole opening again.
            releasePipe();
            CameraDevice::postToGuiThread([d = device, e] { if (d) emit d->didOpenSession(e); });
            return;
        }
        // Started only after the camera accepted the session, so a refused opening has no thread
        // to stop.
        startEvents();
        CameraDevice::postToGuiThread([d = device] {
            if (!d) return;
            d->setAccessRestricted(false);
            d->setSessionState(true, {QStringLiteral("ptpPassThrough"), QStringLiteral("events"), QStringLiteral("download"),
                                      QStringLiteral("thumbnails"), QStringLiteral("deleteFiles")});
            emit d->didOpenSession(std::nullopt);
            // A slot connected to the signal may have deleted the device, hence the second test.
            if (d) d->startCatalogRead();
        });
    }

    // Worker thread. Gives nothing for a closed link, a failed transfer, a refusal or data that
    // does not parse; the callers then leave the object out and carry on with the next.
    std::optional<ItemRecord> readObjectRecord(quint32 handle) {
        if (!link) return std::nullopt;
        ByteArraySink info;
        auto r = transact(Op::getObjectInfo, {handle}, nullptr, &info);
        if (!r.ok() || r.code != Rc::ok) return std::nullopt;
        const auto parsed = KivoPTPKit::PTPObjectInfo::parse(info.bytes());
        if (!parsed) return std::nullopt;
        ItemRecord rec;
        rec.objectHandle = handle;
        rec.storageID = parsed->storageID;
        rec.parentHandle = parsed->parentObject;
        rec.isFolder = parsed->isFolder();
        rec.name = parsed->filename;
        rec.creationDate = parsed->captureDate;
        rec.modificationDate = parsed->modificationDate;
        // PTP has 32 bits for the size, and the largest value stands for one that does not fit. It
        // becomes -1, unknown, and requestDownload() checks lengths only against sizes of 0 or
        // more.
        rec.fileSize = parsed->compressedSize == 0xFFFFFFFFu ? -1 : qint64(parsed->compressedSize);
        rec.width = int(parsed->imagePixWidth);
        rec.height = int(parsed->imagePixHeight);
        rec.objectFormat = parsed->objectFormat;
        return rec;
    }

    // Closing without a session succeeds. The camera's response code is not looked at, and the
    // pipe is released even when the transaction fails, so the caller ends up with a closed device
    // in either case.
    std::optional<ImageCaptureError> closeSession() {
        if (!link) return std::nullopt;
        std::optional<ImageCaptureError> error;
        const auto r = transact(Op::closeSession, {}, nullptr, nullptr);
        if (!r.ok()) error = errorFor(r, Op::closeSession);
        releasePipe();
        return error;
    }
};

UsbCameraDevice::UsbCameraDevice(Description description, PipeOpener opener, Options options, QObject* parent)
    : CameraDevice(std::move(description), parent), m_worker(std::make_shared<Worker>(std::move(opener), options)) {
    // Set before the thread starts, because jobs copy this pointer from other threads without a
    // lock.
    m_worker->device = this;
    m_worker->start();
}

UsbCameraDevice::UsbCameraDevice(Description description, PipeOpener opener, QObject* parent)
    : UsbCameraDevice(std::move(description), std::move(opener), Options{}, parent) {}

// Stops in steps: no new jobs, transfer in progress aborted, worker joined, events stopped,
// leftover jobs failed. Without the abort the join could last as long as a transfer's time-out.
// The link and the pipe go last, when no thread can use them any more.
UsbCameraDevice::~UsbCameraDevice() {
    auto& w = *m_worker;
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
        if (w.pipe) w.pipe->abort();
    }
    w.wake.notify_all();
    if (w.thread.joinable()) w.thread.join();
    w.stopEvents();
    // The jobs are moved out first so that their fail functions run without the mutex.
    std::deque<Worker::Job> left;
    {
        std::lock_guard lock(w.mutex);
        for (auto* q : {&w.foreground, &w.background})
            while (!q->empty()) {
                left.push_back(std::move(q->front()));
                q->pop_front();
            }
    }
    for (auto& job : left) job.fail(cancelledError());
    // The link refers to the pipe and so has to go before it.
    w.link.reset();
    w.pipe.reset();
}

// For a removal noticed outside the transfers. The flag is set before the abort, so the worker
// fails the next job instead of starting it on a dead pipe.
void UsbCameraDevice::markRemoved() {
    m_worker->removed = true;
    m_worker->abortPipe();
    postToGuiThread([d = QPointer<UsbCameraDevice>(this)] {
        if (!d) return;
        d->clearCatalog();
        d->setSessionState(false, {});
    });
}

bool UsbCameraDevice::isRemoved() const { return m_worker->removed; }

// GUI-thread half of Worker::gone(). Catalog and session state are cleared before the signal, so
// slots already see a closed, empty device.
void UsbCameraDevice::onTransportGone() {
    clearCatalog();
    setSessionState(false, {});
    emit transportLost();
}

// The outcome arrives as didOpenSession, from Worker::openSession() or, when the job can't run,
// from the fail function.
void UsbCameraDevice::requestOpenSession() {
    QPointer<UsbCameraDevice> d(this);
    m_worker->post({[](Worker& w) { w.openSession(); },
                    [d](const ImageCaptureError& e) { postToGuiThread([d, e] { if (d) emit d->didOpenSession(e); }); }},
                   false);
}

// Goes into the foreground queue and so overtakes a catalog read in progress. The remaining object
// jobs then find no link and do nothing.
void UsbCameraDevice::requestCloseSession(CloseCompletion completion) {
    QPointer<UsbCameraDevice> d(this);
    auto finish = [d, completion](std::optional<ImageCaptureError> e) {
        postToGuiThread([d, completion, e] {
            if (d) {
                // Makes the finish step of a catalog read that was under way drop its result, even
                // if a new session is open by then.
                ++d->m_catalogGeneration;
                d->clearCatalog();
                d->setSessionState(false, {});
                emit d->didCloseSession(e);
            }
            // Outside the test of d: the caller is answered even when the device was destroyed
            // meanwhile.
            if (completion) completion(e);
        });
    };
    m_worker->post({[finish](Worker& w) { finish(w.closeSession()); },
                    [finish](const ImageCaptureError& e) { finish(e); }},
                   false);
}

// Takes a complete command container but uses only its opcode and parameters; the link puts in its
// own transaction id. A refusal by the camera is not an error here: the response container goes to
// the caller, who reads the code from it. The error argument is set only when the command is
// invalid or the transaction did not complete.
void UsbCameraDevice::requestSendPTPCommand(QByteArray command, std::optional<QByteArray> outData,
                                            PTPCompletion completion, std::shared_ptr<Platform::DataSink> dataIn) {
    const auto* p = reinterpret_cast<const uchar*>(command.constData());
    // The header is 12 bytes, little-endian: length at 0, type at 4 (1 is a command), code at 6,
    // transaction id at 8. The size is tested first, so nothing is read beyond a short array.
    if (command.size() < 12 || qFromLittleEndian<quint16>(p + 4) != 1) {
        postToGuiThread([completion] {
            completion({}, {}, makeError(ErrorCode::protocolError, QStringLiteral("Invalid PTP command container.")));
        });
        return;
    }
    const quint16 opcode = qFromLittleEndian<quint16>(p + 6);
    // The smaller of the stated and the real size, so a length field that is too large can't lead
    // past the array.
    const qsizetype length = std::min<qsizetype>(command.size(), qFromLittleEndian<quint32>(p));
    std::vector<quint32> params;
    // Up to five parameters, the most PTP allows. A length of 20 gives two, at offsets 12 and 16;
    // odd bytes at the end are ignored.
    for (qsizetype off = 12; off + 4 <= length && params.size() < 5; off += 4)
        params.push_back(qFromLittleEndian<quint32>(p + off));

    auto fail = [completion](const ImageCaptureError& e) { postToGuiThread([completion, e] { completion({}, {}, e); }); };
    m_worker->post({[opcode, params, out = std::move(outData), completion, fail, dataIn](Worker& w) {
                        if (!w.link) return fail(notOpenError());
                        // A caller's sink (a download's file) takes the data as it arrives, here
                        // on the worker; otherwise the reply collects it in memory.
                        ByteArraySink sink;
                        DataSink* target = dataIn ? dataIn.get() : &sink;
                        auto r = w.transact(opcode, params, out ? &*out : nullptr, target);
                        if (!r.ok()) {
                            // The sink knows why it failed, for example when writing a file, so
                            // its own text replaces the link's.
                            if (r.failure == StillImageLink::Failure::sinkFailed && dataIn && dataIn->failure())
                                r.detail = *dataIn->failure();
                            return fail(errorFor(r, opcode));
                        }
                        // With a caller's sink the local one stayed empty, and so is the data
                        // passed here.
                        postToGuiThread([completion, data = std::move(sink.bytes()), response = std::move(r.responseContainer)] {
                            completion(data, response, std::nullopt);
                        });
                    },
                    fail},
                   false);
}

// GUI thread. May be called while an earlier read is still running: that read's jobs run to their
// end, but its result carries an old generation and is dropped. The ready signals come after a
// failed read too, preceded by didEncounterError.
void UsbCameraDevice::startCatalogRead() {
    const quint64 generation = ++m_catalogGeneration;
    m_addedDuringCatalogRead.clear();
    m_catalogReading = true;
    QPointer<UsbCameraDevice> d(this);
    auto build = std::make_shared<CatalogBuild>();
    auto finish = [d, generation, build] {
        postToGuiThread([d, generation, build] {
            // Rejects the result of a read that a newer one or a closed session has overtaken.
            if (!d || generation != d->m_catalogGeneration || !d->hasOpenSession()) return;
            // Objects that arrived while the catalog was read are kept.
            auto items = std::move(build->items);
            for (const auto& added : d->m_addedDuringCatalogRead) {
                // A new object can be in both lists: its event may arrive before the camera was
                // asked for the handles. The handle decides, and the record from the full read is
                // kept.
                const bool listed = std::any_of(items.begin(), items.end(),
                                                [&](const ItemRecord& r) { return r.objectHandle == added.objectHandle; });
                if (!listed) items.append(added);
            }
            d->m_addedDuringCatalogRead.clear();
            d->m_catalogReading = false;
            // The signals wait for the callback, so slots find the new catalog in place.
            d->replaceCatalog(build->storages, std::move(items), [d, build] {
                if (!d) return;
                if (build->error) emit d->didEncounterError(*build->error);
                emit d->deviceDidBecomeReady();
                emit d->didBecomeReadyWithCompleteContentCatalog();
            });
        });
    };
    // Storages and handles first; then one job per object, so that callers' requests get
    // in between on a card with thousands of files.
    m_worker->post({[build, finish](Worker& w) {
                        if (!w.link) return;
                        ByteArraySink ids;
                        auto r = w.transact(Op::getStorageIDs, {}, nullptr, &ids);
                        // Without the storage ids there is nothing to go on with; finishing now
                        // still replaces the catalog and sends the ready signals, along with the
                        // error.
                        if (!r.ok() || r.code != Rc::ok) {
                            build->error = errorFor(r, Op::getStorageIDs);
                            return finish();
                        }
                        const QList<quint32> storages = KivoPTPKit::PTPStorageInfo::parseStorageIDs(ids.bytes());
                        QList<quint32> handles;
                        for (quint32 sid : storages) {
                            ByteArraySink info;
                            auto ri = w.transact(Op::getStorageInfo, {sid}, nullptr, &info);
                            if (!ri.ok()) break;
                            QString label;
                            // A refused or unreadable answer costs only the label; the storage is
                            // listed without one. The description stands in for an empty volume
                            // label.
                            if (const auto parsed = KivoPTPKit::PTPStorageInfo::parse(info.bytes()); parsed && ri.code == Rc::ok)
                                label = parsed->volumeLabel.isEmpty() ? parsed->storageDescription : parsed->volumeLabel;
                            build->storages.append({sid, label});
                            ByteArraySink list;
                            // In PTP the two zeros ask for objects of any format and in any
                            // folder, so one call lists the whole storage.
                            auto rh = w.transact(Op::getObjectHandles, {sid, 0, 0}, nullptr, &list);
                            if (!rh.ok() || rh.code != Rc::ok) {
                                build->error = errorFor(rh, Op::getObjectHandles);
                                // The storage stays in the catalog without items, and the next one
                                // is still tried.
                                continue;
                            }
                            handles += KivoPTPKit::PTPDecoder(list.bytes()).readUInt32Array().value_or(QList<quint32>());
                        }
                        for (quint32 handle : handles) {
                            // On a card with 3000 objects this queues 3000 short jobs, so a
                            // download asked for in between waits for one object at most.
                            w.post({[build, handle](Worker& w2) {
                                        if (!w2.link) return;
                                        if (auto rec = w2.readObjectRecord(handle)) build->items.append(*rec);
                                    },
                                    [](const ImageCaptureError&) {}},
                                   true);
                        }
                        // The queue keeps its order, so this runs after the object jobs above,
                        // when the items are complete.
                        w.post({[finish](Worker&) { finish(); }, [finish](const ImageCaptureError&) { finish(); }}, true);
                    },
                    [](const ImageCaptureError&) {}},
                   true);
}

// For one object announced by an event. The generation is taken on the GUI thread now and compared
// when the record comes back, so a record read for an earlier catalog is not added to the new one.
void UsbCameraDevice::readObjectIntoCatalog(quint32 handle) {
    QPointer<UsbCameraDevice> d(this);
    const quint64 generation = m_catalogGeneration;
    m_worker->post({[d, handle, generation](Worker& w) {
                        if (!w.link) return;
                        auto rec = w.readObjectRecord(handle);
                        if (!rec) return;
                        postToGuiThread([d, rec = *rec, generation] {
                            if (!d || !d->hasOpenSession() || generation != d->m_catalogGeneration) return;
                            // During a catalog read the object is noted as well as shown:
                            // replaceCatalog() will put the read's list in place of the current
                            // one, and the note is what brings the object back.
                            if (d->m_catalogReading) d->m_addedDuringCatalogRead.append(rec);
                            d->addCatalogItem(rec);
                        });
                    },
                    [](const ImageCaptureError&) {}},
                   true);
}

// Posted by Worker::queueEvent(), which posts no second one until nextEvent() has found the queue
// empty.
void UsbCameraDevice::takeEvents() {
    // A slice at a time: a flood of events leaves the GUI thread free between slices.
    QPointer<UsbCameraDevice> self(this);
    Platform::SliceBudget slice;
    while (auto event = m_worker->nextEvent()) {
        onEvent(*event);
        // A receiver of the event may have deleted the device, and the loop reads m_worker again.
        if (!self) return;
        if (slice.spent()) {
            // takePosted is still true here, so this continuation remains the only take under way.
            postToGuiThread([self] { if (self) self->takeEvents(); });
            return;
        }
    }
}

std::size_t UsbCameraDevice::waitingEventCount() const { return m_worker->waitingEventCount(); }

// Subscribers get the event as received, even one too short to interpret. The rest keeps the
// catalog in step with the camera. The layout is that of the command container, with the first
// parameter at offset 12.
void UsbCameraDevice::onEvent(const QByteArray& event) {
    deliverPTPEvent(event);
    if (event.size() < 12) return;
    const auto* p = reinterpret_cast<const uchar*>(event.constData());
    const quint16 code = qFromLittleEndian<quint16>(p + 6);
    const quint32 param1 = event.size() >= 16 ? qFromLittleEndian<quint32>(p + 12) : 0;
    switch (code) {
    case Ev::objectAdded:
        // Outside tethered capture a new object is left to the subscribers and does not enter the
        // catalog by itself.
        if (tetheredCaptureEnabled() && hasOpenSession()) readObjectIntoCatalog(param1);
        break;
    case Ev::objectRemoved:
        removeCatalogItems({param1});
        break;
    case Ev::storeAdded:
    case Ev::storeRemoved:
        // A storage that comes or goes can change many objects at once, so everything is read
        // again.
        if (hasOpenSession()) startCatalogRead();
        break;
    default:
        break;
    }
}

// Does nothing, and sends no signal, for a null file. Otherwise didReceiveThumbnail reports
// success or failure. As a background job it waits behind a catalog read's queued objects.
void UsbCameraDevice::requestThumbnail(std::shared_ptr<CameraFile> file) {
    if (!file) return;
    QPointer<UsbCameraDevice> d(this);
    const quint32 handle = file->objectHandle();
    auto fail = [d, file](const ImageCaptureError& e) {
        postToGuiThread([d, file, e] { if (d) emit d->didReceiveThumbnail(file, e); });
    };
    m_worker->post({[d, file, handle, fail](Worker& w) {
                        if (!w.link) return fail(notOpenError());
                        ByteArraySink sink;
                        auto r = w.transact(Op::getThumb, {handle}, nullptr, &sink);
                        if (!r.ok() || r.code != Rc::ok) return fail(errorFor(r, Op::getThumb));
                        postToGuiThread([d, file, bytes = std::move(sink.bytes())] {
                            if (!d) return;
                            // Stored before the signal, so that slots can find the thumbnail on
                            // the file.
                            d->setThumbnail(file, bytes);
                            emit d->didReceiveThumbnail(file, std::nullopt);
                        });
                    },
                    fail},
                   true);
}

// The name, handle and size are read here, so the job does not touch the file object. The target
// folder must already exist. The completion gets the name the file was really saved under, which
// may not be the one asked for.
void UsbCameraDevice::requestDownload(std::shared_ptr<CameraFile> file, CameraFile::DownloadOptions options,
                                      CameraFile::DownloadCompletion completion) {
    auto fail = [completion](const ImageCaptureError& e) { postToGuiThread([completion, e] { completion(std::nullopt, e); }); };
    if (!file) return fail(makeError(ErrorCode::fileMissing, QStringLiteral("File no longer available on camera")));
    const quint32 handle = file->objectHandle();
    const qint64 expected = file->fileSize();
    const QString requested = options.saveAsFilename.isEmpty() ? file->name() : options.saveAsFilename;
    m_worker->post({[handle, expected, requested, options, completion, fail](Worker& w) {
                        if (!w.link) return fail(notOpenError());
                        const QDir dir(options.downloadsDirectory);
                        // Name given by the camera or the caller; it is reduced to a usable base
                        // name before it becomes part of a path.
                        const QString base = Platform::PhotoFileName::sanitizedBaseName(requested);
                        if (base.isEmpty() || options.downloadsDirectory.isEmpty() || !dir.exists())
                            return fail(makeError(ErrorCode::fileError,
                                QStringLiteral("Cannot save \"%1\" into \"%2\": the folder does not exist or the name is not usable.")
                                    .arg(requested, options.downloadsDirectory)));
                        // The bytes go to a hidden file as they arrive; the file takes its name
                        // only once whole. Replacing means a new directory entry: a link planted
                        // at the name is replaced, never written through.
                        const QString path = dir.filePath(base);
                        Platform::PhotoFileWriter file(options.downloadsDirectory);
                        if (!file.isOpen())
                            return fail(makeError(ErrorCode::fileError,
                                QStringLiteral("Cannot write \"%1\": %2. Choose a folder you can write to.")
                                    .arg(path, file.failure().value_or(QString()))));
                        auto r = w.transact(Op::getObject, {handle}, nullptr, &file);
                        if (!r.ok()) {
                            return fail(r.failure == StillImageLink::Failure::sinkFailed
                                            ? makeError(ErrorCode::fileError,
                                                        QStringLiteral("Cannot write \"%1\": %2. Check the free space.")
                                                            .arg(path, file.failure().value_or(QString())))
                                            : errorFor(r, Op::getObject));
                        }
                        if (r.code != Rc::ok) {
                            // An unknown handle means the file was deleted on the camera since the
                            // catalog was read, and gets an error of its own.
                            return fail(r.code == Rc::invalidObjectHandle
                                            ? makeError(ErrorCode::fileMissing, QStringLiteral("File no longer available on camera"), r.code)
                                            : errorFor(r, Op::getObject));
                        }
                        // Catches a transfer that ended with an ok response but the wrong length:
                        // 4,000,000 bytes for a file listed with 5,000,000 are refused. As
                        // finish() is not reached, the file does not get its name. An expected
                        // size below 0 is unknown and not compared.
                        if (expected >= 0 && qint64(r.dataInLength) != expected) {
                            return fail(makeError(ErrorCode::protocolError,
                                QStringLiteral("The camera sent %1 bytes of \"%2\" where it announced %3; the copy was not kept.")
                                    .arg(r.dataInLength).arg(base).arg(expected)));
                        }
                        // An item download is a copy of what stays on the card: no flush to disk.
                        const auto saved = file.finish(base, r.dataInLength,
                                                       options.overwrite ? Platform::PhotoFileWriter::OnCollision::replace
                                                                         : Platform::PhotoFileWriter::OnCollision::suffix,
                                                       1, false);
                        if (!saved.ok())
                            return fail(makeError(ErrorCode::fileError,
                                QStringLiteral("Cannot write %1. Check the free space.").arg(*saved.error)));
                        // Taken from the saved path because a collision without overwrite adds a
                        // suffix to the name.
                        const QString name = QFileInfo(saved.path).fileName();
                        postToGuiThread([completion, name] { completion(name, std::nullopt); });
                    },
                    fail},
                   false);
}

// Files are deleted one by one, and a failure does not stop the rest. The completion gets a result
// that places each file under deleted or failed, even when the job could not run.
void UsbCameraDevice::requestDeleteFiles(Platform::CameraFileList files, DeleteCompletion completion) {
    QPointer<UsbCameraDevice> d(this);
    auto finish = [d, completion](DeleteResult result, QList<quint32> goneHandles) {
        postToGuiThread([d, completion, result, goneHandles] {
            // Covers deleted objects and those the camera no longer knew. If one file is deleted,
            // one has an unknown handle and one is write-protected, the first two leave the
            // catalog, though the second counts as failed.
            if (d) d->removeCatalogItems(goneHandles);
            if (completion) completion(result);
        });
    };
    QList<quint32> handles;
    // A null file gets a handle too, so that both lists keep the same indices for the loop below.
    for (const auto& f : files) handles.append(f ? f->objectHandle() : 0);
    m_worker->post({[files, handles, finish](Worker& w) {
                        DeleteResult result;
                        QList<quint32> gone;
                        if (!w.link) {
                            result.error = notOpenError();
                            for (const auto& f : files) result.failed.append({f, DeleteFailure::other});
                            return finish(result, gone);
                        }
                        for (qsizetype i = 0; i < files.size(); ++i) {
                            // A disconnection during one deletion sets this flag, so the remaining
                            // files are marked without another transfer.
                            if (w.removed) {
                                result.failed.append({files[i], DeleteFailure::deviceMissing});
                                continue;
                            }
                            auto r = w.transact(Op::deleteObject, {handles[i], 0}, nullptr, nullptr);
                            if (!r.ok()) {
                                result.failed.append({files[i], r.failure == StillImageLink::Failure::disconnected
                                                                    ? DeleteFailure::deviceMissing : DeleteFailure::other});
                                // Keeps the first failed transfer, which is usually the cause of
                                // later ones. Refusals by response code show only as the reason in
                                // failed.
                                if (!result.error) result.error = errorFor(r, Op::deleteObject);
                            } else if (r.code == Rc::ok) {
                                result.deleted.append(files[i]);
                                gone.append(handles[i]);
                            } else if (r.code == Rc::invalidObjectHandle) {
                                result.failed.append({files[i], DeleteFailure::fileMissing});
                                gone.append(handles[i]);
                            } else if (r.code == Rc::storeReadOnly || r.code == Rc::objectWriteProtected) {
                                result.failed.append({files[i], DeleteFailure::readOnly});
                            } else {
                                result.failed.append({files[i], DeleteFailure::other});
                            }
                        }
                        finish(result, gone);
                    },
                    [files, finish](const ImageCaptureError& e) {
                        DeleteResult result;
                        result.error = e;
                        for (const auto& f : files) result.failed.append({f, DeleteFailure::deviceMissing});
                        finish(result, {});
                    }},
                   false);
}

} // namespace KivoImageCapture
