#pragma once
// The debug lines of one link's camera events ("event 0x4006 params=…"). A camera with a
// firmware fault, or anything answering on its address, can send hundreds of thousands of
// events a second, all alike or each one different. So that a flood costs a few lines instead
// of a line per event, and the log keeps what came before it (at an ordinary rate every event
// gets its own line, the same line again included):
// - a line that comes again faster than maxLinesPerSecond, or while the link as a whole passes
//   maxLinkLinesPerSecond, has its repeats counted and written as
//   "event 0x4006 ×120,000 in 40 s", every few seconds while they go on and once they have
//   stopped for summaryIntervalMs;
// - a code whose lines come faster than anyone reads them (more than maxLinesPerSecond), or
//   any line while the link as a whole passes maxLinkLinesPerSecond, is counted instead of
//   written, whatever its parameters, and summarised per code and interval:
//   "event 0x4006 ×412,000 in 5.0 s, 412,000 different parameters"; codes beyond the ones
//   followed go into "other events ×… in 5.0 s, 9,000 different codes". Lines are written
//   again once a whole second stays under the rate.
//
// The lines are PTP/IP's by default; an engine that logs the events of a USB camera's interrupt
// pipe passes its own wording and gets the same bounds.
//
// GUI thread. The summaries of quiet runs are written by a wait on the injected clock, which
// must outlive the summary; flush() (the link closes), flushAll() (the application quits) and
// destroying the summary write what is still counted.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace Platform { class Clock; }

namespace KivoPTPKit {

class EventLineSummary {
public:
    struct Wording {
        // The line of one event; empty: "event 0x4006 params=0x0000D101,0x00000001".
        std::function<QString(quint16 code, const QList<quint32>& parameters)> line;
        // How a summary names the code; empty: "event 0x4006".
        std::function<QString(quint16 code)> name;
    };

    EventLineSummary(QString category, Platform::Clock* clock, Wording wording = {});
    ~EventLineSummary();
    EventLineSummary(const EventLineSummary&) = delete;
    EventLineSummary& operator=(const EventLineSummary&) = delete;

    // One event: its line is written, or counted as a repeat of a line that floods (see above),
    // or counted with its code while the code or the link floods.
    void note(quint16 code, const QList<quint32>& parameters);
    // Writes the summary of everything counted (the link ends).
    void flush();
    // flush() of every summary there is: the application quits, and what the summaries still
    // count must reach the log before its last line.
    static void flushAll();

    // How often a run that goes on is summarised, and how long a run stays quiet before it ends.
    static constexpr qint64 summaryIntervalMs = 5000;
    // Distinct lines followed at once; the one quiet the longest gives way to a new one.
    static constexpr int maxRuns = 16;
    // More lines than these in one second are more than a person reads: they are counted.
    static constexpr int maxLinesPerSecond = 50;
    static constexpr int maxLinkLinesPerSecond = 200;
    // Codes whose rate is followed; the one quiet the longest gives way to a new one.
    static constexpr int maxCodes = 64;

    // "120,000": the count with a comma between groups of three digits.
    static QString groupedCount(quint64 count);

    // How many different values were seen, in little memory: exact up to exactLimit values,
    // estimated beyond (within a few per cent).
    class DistinctCount {
    public:
        DistinctCount();
        ~DistinctCount();
        DistinctCount(DistinctCount&&) noexcept;
        DistinctCount& operator=(DistinctCount&&) noexcept;
        void add(quint64 hash);
        void clear();
        quint64 count() const;
        bool isExact() const;
        static constexpr int exactLimit = 64;

    private:
        struct Registers;
        std::vector<quint64> m_exact;
        std::unique_ptr<Registers> m_registers;
    };

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace KivoPTPKit
