#pragma once
// The debug lines of one link's camera events ("event 0x4006 params=…"). A camera with a
// firmware fault, or anything answering on its address, can send hundreds of thousands of
// identical events a second: each distinct line is written once, and its repeats are counted
// and written as "event 0x4006 ×120,000 in 40 s", every few seconds while they go on and once
// when they stop, so a flood costs a line per few seconds instead of a line per event.
//
// GUI thread. The summaries of quiet runs are written by a wait on the injected clock, which
// must outlive the summary; destroying the summary writes what is still counted.

#include <QList>
#include <QString>
#include <memory>

namespace Platform { class Clock; }

namespace KivoPTPKit {

class EventLineSummary {
public:
    EventLineSummary(QString category, Platform::Clock* clock);
    ~EventLineSummary();
    EventLineSummary(const EventLineSummary&) = delete;
    EventLineSummary& operator=(const EventLineSummary&) = delete;

    // One event: its line is written unless the same line was written within the last
    // summaryIntervalMs, in which case it is counted.
    void note(quint16 code, const QList<quint32>& parameters);
    // Writes the summary of every run that has uncounted repeats (the link ends).
    void flush();

    // How often a run that goes on is summarised, and how long a run stays quiet before it ends.
    static constexpr qint64 summaryIntervalMs = 5000;
    // Distinct lines followed at once; the one quiet the longest gives way to a new one.
    static constexpr int maxRuns = 16;

    // "120,000": the count with a comma between groups of three digits.
    static QString groupedCount(quint64 count);

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace KivoPTPKit
