/*
 * Keeps count of the photos that still have to reach the save folder and of the reason shown for
 * them. Failure texts or codes are sorted into causes, and the note calls add, mark or drop
 * entries by key. While m_holding is set, keys from the queue source count as well, less those in
 * m_entries or m_landed. The note calls finish in announce(), which ends the holding when nothing
 * waits, logs a changed count and emits changed(). queueChanged() has to be called when the queue
 * moves, as nothing here watches it.
 */
#include "KivoPTPKit/Engine/SaveBacklog.h"

#include "KivoPTPKit/Engine/EngineLog.h"

#include <QRegularExpression>
#include <cerrno>
#include <algorithm>
#include <cstring>

namespace KivoPTPKit {

namespace {

SaveBacklog::Failure fromCode(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT: return {SaveBacklog::Cause::noSpace, SaveBacklog::diskFullReason()};
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case ENOENT: return {SaveBacklog::Cause::notWritable, SaveBacklog::notWritableReason()};
    default: return {SaveBacklog::Cause::other, QStringLiteral("Not saving — ") + QString::fromLocal8Bit(std::strerror(code))};
    }
}

SaveBacklog::Failure unknown() { return {SaveBacklog::Cause::other, QStringLiteral("Not saving — save failed")}; }

} // namespace

QString SaveBacklog::diskFullReason() { return QStringLiteral("Not saving — disk full"); }
QString SaveBacklog::notWritableReason() { return QStringLiteral("Save folder not writable"); }
QString SaveBacklog::leftOnCameraReason() { return QStringLiteral("could not be downloaded — left on the camera"); }
QString SaveBacklog::catchingUpReason() { return QStringLiteral("Saving the photos the camera held"); }

bool SaveBacklog::isTransferFailure(const std::optional<QString>& reason)
{
    // A prefix match, because shownReason() may append the lost photos, as in " · 1 photo lost".
    return reason && reason->startsWith(leftOnCameraReason());
}

SaveBacklog::Failure SaveBacklog::classify(const QString& error)
{
    static const QRegularExpression posix(QStringLiteral("POSIX#(\\d+)"));
    const QRegularExpressionMatch match = posix.match(error);
    if (match.hasMatch()) {
        const Failure failure = fromCode(match.captured(1).toInt());
        // A save folder that cannot be made (a file in its place) takes no file either.
        if (failure.cause == Cause::other && error.startsWith(QLatin1String("createDirectory failed")))
            return {Cause::notWritable, notWritableReason()};
        return failure;
    }
    // A sink that says it in words.
    if (error.contains(QLatin1String("disk full"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("no space"), Qt::CaseInsensitive))
        return {Cause::noSpace, diskFullReason()};
    return unknown();
}

SaveBacklog::Failure SaveBacklog::classify(const Platform::FileError& error)
{
    // The deepest POSIX error is the one the system gave.
    std::optional<int> code;
    for (const Platform::FileError* e = &error; e; e = e->underlying.get())
        if (e->domain == QLatin1String("POSIX")) code = e->code;
    return code ? fromCode(*code) : unknown();
}

SaveBacklog::SaveBacklog(QObject* parent) : QObject(parent) {}

qsizetype SaveBacklog::indexOf(const QString& key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].key == key) return i;
    return -1;
}

bool SaveBacklog::contains(const QString& key) const { return indexOf(key) >= 0; }

void SaveBacklog::noteFailed(const QString& key, const QString& error) { noteFailed(key, classify(error)); }

void SaveBacklog::noteFailed(const QString& key, Failure failure)
{
    const qsizetype at = indexOf(key);
    // Catching up ends before the early return, and its old value is part of that test: the same
    // failure again must still be announced when reason() last said the held photos were being
    // saved.
    const bool wasCatchingUp = std::exchange(m_catchingUp, false);
    if (at >= 0) {
        Entry& entry = m_entries[at];
        // m_last is compared too, since another key may have failed differently in between and
        // reason() shows the latest failure.
        if (entry.failure == failure && m_last == failure && !entry.givenUp && !wasCatchingUp) return;
        entry.failure = failure;
        entry.givenUp = false;
    } else {
        m_entries.append(Entry{key, failure, false});
    }
    m_last = std::move(failure);
    // From here the queued photos count as well: with A failed and A, B and C queued, count() is 1
    // entry plus 2 held, 3.
    m_holding = true;
    announce();
}

bool SaveBacklog::noteGivenUp(const QString& key)
{
    const qsizetype at = indexOf(key);
    if (at < 0) return false;
    if (m_entries[at].givenUp) return true;
    m_entries[at].givenUp = true;
    announce();
    return true;
}

void SaveBacklog::noteGivenUp(const QString& key, Failure failure)
{
    const qsizetype at = indexOf(key);
    if (at >= 0) {
        m_entries[at].failure = failure;
        m_entries[at].givenUp = true;
    } else {
        m_entries.append(Entry{key, failure, true});
    }
    m_last = std::move(failure);
    // Unlike noteFailed(), this does not start the holding: no queued photo waits behind one that
    // is not tried again.
    m_catchingUp = false;
    announce();
}

bool SaveBacklog::noteSaved(const QString& key)
{
    const qsizetype at = indexOf(key);
    // A saved photo may stay queued a moment (until the body is told): it no longer counts.
    const bool queued = m_holding && m_queuedKeys && !m_landed.contains(key) && m_queuedKeys().contains(key);
    if (at < 0 && !queued) return false;
    if (at >= 0) m_entries.removeAt(at);
    // Without this, a saved key that left m_entries would count again through the queue. With A, B
    // and C queued after A failed, saving A, B and C takes count() from 3 to 2, 1 and 0.
    if (queued) m_landed.insert(key);
    m_catchingUp = true;
    announce();
    return true;
}

void SaveBacklog::clear()
{
    m_holding = false;
    m_catchingUp = false;
    m_landed.clear();
    if (m_entries.isEmpty()) return;
    m_entries.clear();
    announce();
}

void SaveBacklog::queueChanged()
{
    // A key that has left the queue is forgotten, so the same key queued again later counts as a
    // new photo.
    if (!m_landed.isEmpty() && m_queuedKeys) {
        const QStringList queued = m_queuedKeys();
        m_landed.removeIf([&queued](const QString& key) { return !queued.contains(key); });
    }
    endHoldingWhenLanded();
    // m_loggedCount is the count at the last announcement, kept up to date even when no log
    // category is set.
    if (count() != m_loggedCount) announce();
}

void SaveBacklog::holdQueued()
{
    // With nothing queued and no entry waiting, announce() ends the holding again at once.
    m_holding = true;
    announce();
}

// Given-up entries do not keep the holding alive, though they stay in count().
void SaveBacklog::endHoldingWhenLanded()
{
    // The photos that waited have all landed and none waits now: new shots are not held.
    if (m_holding && !hasWaiting() && heldCount() == 0) {
        m_holding = false;
        m_catchingUp = false;
        m_landed.clear();
    }
}

void SaveBacklog::noteLost(const QString& key)
{
    if (m_lost.contains(key)) return;
    m_lost << key;
    announce();
}

void SaveBacklog::noteAnySaved()
{
    if (m_lost.isEmpty()) return;
    m_lost.clear();
    announce();
}

bool SaveBacklog::hasWaiting() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry& e) { return !e.givenUp; });
}

int SaveBacklog::heldCount() const
{
    int held = 0;
    // Keys with an entry are skipped because count() adds the entries itself.
    if (m_queuedKeys && m_holding)
        for (const QString& key : m_queuedKeys())
            if (!contains(key) && !m_landed.contains(key)) ++held;
    return held;
}

int SaveBacklog::count() const
{
    return int(m_entries.size()) + heldCount();
}

void SaveBacklog::announce()
{
    endHoldingWhenLanded();
    const int now = count();
    if (!m_logCategory.isEmpty() && now != m_loggedCount) EngineLog::logInfo(m_logCategory, summary());
    // Stored before the signal, so a slot that calls queueChanged() with an unchanged queue does
    // not announce again.
    m_loggedCount = now;
    emit changed();
}

QStringList SaveBacklog::waitingKeys() const
{
    QStringList keys;
    for (const Entry& entry : m_entries)
        if (!entry.givenUp) keys << entry.key;
    return keys;
}

std::optional<QString> SaveBacklog::reason() const
{
    // Once a photo that waited is saved, the failure is over until the next one.
    if ((m_catchingUp && hasWaiting()) || (m_entries.isEmpty() && heldCount() > 0)) return catchingUpReason();
    // m_last may belong to a photo saved since; the latest failure speaks for those left.
    if (!m_entries.isEmpty()) return m_last.reason;
    return std::nullopt;
}

QString SaveBacklog::summary() const
{
    const int n = count();
    if (n == 0) return QStringLiteral("no photo waiting to be saved");
    return QStringLiteral("%1 photo(s) waiting to be saved — %2").arg(n).arg(reason().value_or(QString()));
}

std::optional<QString> SaveBacklog::operatorText(int count, const std::optional<QString>& reason)
{
    if (count <= 0 && !reason) return std::nullopt;
    const QString why = reason.value_or(QStringLiteral("Not saving"));
    if (count <= 0) return why;
    return why + (count == 1 ? QStringLiteral(" · 1 photo waiting") : QStringLiteral(" · %1 photos waiting").arg(count));
}

std::optional<QString> SaveBacklog::shownReason() const
{
    // Lost photos never enter count(), so they are added to the text here, and are shown even when
    // reason() is empty.
    if (m_lost.isEmpty()) return reason();
    const QString lost = m_lost.size() == 1 ? QStringLiteral("1 photo lost") : QStringLiteral("%1 photos lost").arg(m_lost.size());
    const std::optional<QString> why = reason();
    if (!why) return lost + QStringLiteral(" — gone from the camera");
    return *why + QStringLiteral(" · ") + lost;
}

} // namespace KivoPTPKit
