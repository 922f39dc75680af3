#pragma once
// The transfer queue of one connection: object handles the camera announced for download,
// oldest first, with the marks that decide whether a new announcement is new work (a handle
// in flight or downloaded, a handle given up on) and the strike rule (a handle whose
// download fails goes to the back of the queue, and is given up at its third failure).
//
// What "already downloaded" means differs by make, so the queue asks its policy per handle:
// a Canon body names each object once per connection; a Nikon body announces every shot in
// its memory as the same handle 0xFFFF0001, which must never be taken for a repeat; a Sony
// body repeats the announcement of the object it still holds until the host has fetched it.
//
// Every change of the queue list is announced by aboutToChange() then changed(). GUI thread.

#include <QList>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>

namespace KivoPTPKit {

class TransferQueue : public QObject {
    Q_OBJECT

public:
    // Which marks make a new announcement of a handle a repeat that is not queued.
    struct Repeat {
        bool ifFailed = true;     // given up on, or failed and not retried yet
        bool ifInFlight = true;   // being downloaded, or downloaded and not yet freed
        bool ifQueued = true;     // already waiting in the queue
    };
    struct Policy {
        // The repeat rule of one handle; null: every mark counts for every handle.
        std::function<Repeat(quint32 handle)> repeatFor;
        // A handle is given up at this failed attempt.
        int strikes = 3;

        // Each handle names one object for the whole connection (Canon).
        static Policy oneObjectPerHandle();
        // `reused` handles name a new object at every announcement (Nikon's 0xFFFF0001);
        // every other handle as oneObjectPerHandle().
        static Policy reusedHandles(QSet<quint32> reused);
        // Every announcement is new work, queued or not (Nikon: the body announces what it
        // holds, and the host fetches each announcement once).
        static Policy everyAnnouncement();
    };

    enum class Offer { queued, previouslyFailed, inFlight, alreadyQueued };

    struct Strike {
        int count = 0;
        bool givenUp = false;
    };

    explicit TransferQueue(Policy policy = Policy::oneObjectPerHandle(), QObject* parent = nullptr);

    const QList<quint32>& handles() const { return m_queue; }
    bool isEmpty() const { return m_queue.isEmpty(); }
    bool contains(quint32 handle) const { return m_queue.contains(handle); }

    // The queue rule: appends the handle unless the policy calls it a repeat, and says which.
    Offer offer(quint32 handle);
    void setHandles(QList<quint32> handles);
    // Removes the oldest entry of the handle; true when there was one.
    bool removeOne(quint32 handle);

    // In-flight marks: set before the download starts, so that no second download of the
    // object starts meanwhile. False when the policy says the mark already stops it.
    bool beginDownload(quint32 handle);
    bool isInFlight(quint32 handle) const { return m_inFlight.contains(handle); }
    qsizetype inFlightCount() const { return m_inFlight.size(); }
    // The object was freed on the camera (TransferComplete): its handle may name a new one.
    void release(quint32 handle) { m_inFlight.remove(handle); }

    // The attempt failed: the in-flight mark goes, the failure mark comes.
    void markFailed(quint32 handle);
    bool hasFailed(quint32 handle) const { return m_failed.contains(handle); }
    void clearFailed(quint32 handle) { m_failed.remove(handle); }

    // Whether the file of the handle's last attempt could not be written: such an object is
    // never freed on the camera, where it is the only copy.
    void setUnsaved(quint32 handle, bool unsaved);
    bool isUnsaved(quint32 handle) const { return m_unsaved.contains(handle); }

    // The strike rule after a failed attempt: the handle leaves its place and goes to the back
    // of the queue, or, at the last strike, leaves the queue for good (its count is dropped).
    Strike strike(quint32 handle);
    // After a successful attempt: the strike count is dropped.
    void succeeded(quint32 handle) { m_strikes.remove(handle); }

signals:
    void aboutToChange();
    void changed();

private:
    Repeat repeatFor(quint32 handle) const;
    void publish(QList<quint32> queue);

    Policy m_policy;
    QList<quint32> m_queue;
    QSet<quint32> m_failed;
    QSet<quint32> m_inFlight;
    QSet<quint32> m_unsaved;
    QHash<quint32, int> m_strikes;
};

} // namespace KivoPTPKit
