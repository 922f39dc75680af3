#pragma once
// The photos of one connection that are not in the save folder because saving them failed
// (no space, folder not writable, finishing or naming failed), each under a key the engine
// chooses (a handle, a hidden file's path …), oldest first, with the reason the operator
// reads. A photo stays here until it is saved; one given up on stays counted, so that the
// operator knows what is missing. Every change is announced by changed(). GUI thread.
//
// The reasons come from the error texts of the save path: PhotoFileWriter's
// "<path>: POSIX#<code> — <text>" and "createDirectory failed for <folder>: POSIX#<code> — <text>",
// or a sink's own failure text.

#include "Platform/FileError.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace KivoPTPKit {

class SaveBacklog : public QObject {
    Q_OBJECT

public:
    enum class Cause { noSpace, notWritable, other };
    struct Failure {
        Cause cause = Cause::other;
        QString reason; // the operator's text
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    struct Entry {
        QString key;
        Failure failure;
        bool givenUp = false;
    };

    static QString diskFullReason();    // "Not saving — disk full"
    static QString notWritableReason(); // "Save folder not writable"
    // A photo whose transfers kept failing: the engine stopped asking for it on this
    // connection and left it on the body, which keeps it for the next one.
    static QString leftOnCameraReason(); // "could not be downloaded — left on the camera"
    static Failure leftOnCamera() { return {Cause::other, leftOnCameraReason()}; }
    // Saving works again and the photos that waited are being fetched: they count until each
    // is saved.
    static QString catchingUpReason(); // "Saving the photos the camera held"
    // Whether a reason (as shownReason() gives it) is about transfers from the body, not the
    // save folder.
    static bool isTransferFailure(const std::optional<QString>& reason);

    // No space (ENOSPC, EDQUOT) → disk full; a folder that refuses files (EACCES, EPERM, EROFS,
    // ENOTDIR, ENOENT), or a save folder that could not be made → not writable; anything else → "Not saving — " and the system's text
    // of the code, or "save failed" without one.
    static Failure classify(const QString& error);
    static Failure classify(const Platform::FileError& error);

    explicit SaveBacklog(QObject* parent = nullptr);
    // Every change of count() is logged in `category` as summary() (empty: not logged).
    void setLogCategory(const QString& category) { m_logCategory = category; }

    // The save of `key` failed (again): it joins the end of the backlog, or keeps its place
    // with the new failure. The backlog's reason becomes this failure's.
    void noteFailed(const QString& key, const QString& error);
    void noteFailed(const QString& key, Failure failure);
    // The engine will not try `key` again on this connection; it stays counted. False when
    // the key is not in the backlog.
    bool noteGivenUp(const QString& key);
    // `key` failed with `failure` and will not be tried again on this connection (one change).
    void noteGivenUp(const QString& key, Failure failure);
    // `key` is saved: it leaves the backlog, or stops counting as a queued photo that waited.
    // False when it was not counted.
    bool noteSaved(const QString& key);
    // The keys of the photos queued on the body. Once a photo waits to be tried again, those
    // not in the backlog are counted (they cannot land before it), and they stay counted until
    // each is saved, also after the one they waited for: the count falls to 0 only when the
    // last of them lands. queueChanged() tells the backlog that the queue changed.
    void setQueueSource(std::function<QStringList()> queuedKeys) { m_queuedKeys = std::move(queuedKeys); }
    void queueChanged();
    // The queued photos are ones the body held for an earlier connection: they count like
    // photos that waited, until each is saved.
    void holdQueued();
    // A photo announced earlier is gone from the body: counted as lost until the next save.
    void noteLost(const QString& key);
    // A photo was saved (any photo): the lost count ends.
    void noteAnySaved();
    int lostCount() const { return int(m_lost.size()); }
    // Forgets every entry (the connection ended); the lost count stays until a photo is saved.
    void clear();

    // Every photo not in the save folder yet: the entries and, from the moment one waits to
    // be tried again until the last of them is saved, the photos queued with it.
    int count() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString& key) const;
    const QList<Entry>& entries() const { return m_entries; }
    // The keys still to be tried, oldest first.
    QStringList waitingKeys() const;
    // The latest failure's reason while the backlog is not empty; catchingUpReason() from the
    // moment a photo that waited is saved until the next failure, while photos still wait.
    std::optional<QString> reason() const;
    // For the log: "<n> photo(s) waiting to be saved — <reason>".
    QString summary() const;
    // What the operator reads while photos wait: "<reason> · 1 photo waiting" ("… · <n> photos
    // waiting"); "Not saving" stands for a missing reason. None while nothing waits.
    static std::optional<QString> operatorText(int count, const std::optional<QString>& reason);
    // reason() with the photos found gone from the body: "<reason> · 1 photo lost" ("… · <n>
    // photos lost"), or "1 photo lost — gone from the camera" while nothing waits. What the
    // engines publish as their save-failure reason.
    std::optional<QString> shownReason() const;

signals:
    void changed();

private:
    qsizetype indexOf(const QString& key) const;
    bool hasWaiting() const;
    int heldCount() const;
    void endHoldingWhenLanded();
    void announce();

    QList<Entry> m_entries;
    Failure m_last;
    std::function<QStringList()> m_queuedKeys;
    // From a photo's failed save until the queued photos that waited with it have landed.
    bool m_holding = false;
    QSet<QString> m_landed;    // queued photos saved since, still in the queue
    bool m_catchingUp = false; // a photo that waited was saved since the last failure
    QStringList m_lost;
    QString m_logCategory;
    int m_loggedCount = 0;
};

} // namespace KivoPTPKit
