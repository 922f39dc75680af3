#include "KivoPTPKit/Transport/EventLineSummary.h"

#include "KivoLog/Log.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QHashFunctions>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace KivoPTPKit {

namespace {
KivoLog::Log& log() { return KivoLog::Log::shared(); }

// Spreads the bits of a hash evenly (the estimate below relies on it; Qt's hash of a small
// integer is nearly the integer itself).
quint64 mixed(quint64 x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

quint64 hashOf(const QList<quint32>& parameters) {
    return quint64(qHashBits(parameters.constData(), size_t(parameters.size()) * sizeof(quint32))) ^
           quint64(parameters.size());
}

// "4.9" below ten seconds, whole seconds above.
QString spanText(qint64 fromMs, qint64 toMs) {
    const double seconds = double(std::max<qint64>(toMs - fromMs, 0)) / 1000.0;
    return seconds < 10 ? QString::number(seconds, 'f', 1) : QString::number(qint64(seconds + 0.5));
}

// "412,000", or "about 412,000" (three significant digits) for an estimate.
QString distinctText(const EventLineSummary::DistinctCount& distinct) {
    const quint64 n = distinct.count();
    if (distinct.isExact()) return EventLineSummary::groupedCount(n);
    quint64 unit = 1;
    while (n / unit >= 1000) unit *= 10;
    return QStringLiteral("about ") + EventLineSummary::groupedCount((n + unit / 2) / unit * unit);
}

// Lines of the last second, against a limit: over once they pass it, and for the whole second
// after a second that passed it.
struct Rate {
    qint64 startMs = std::numeric_limits<qint64>::min() / 2;
    int count = 0;
    bool previousOver = false;

    bool over(qint64 now, int limit) {
        if (now - startMs >= 1000) {
            previousOver = count > limit && now - startMs < 2000;
            startMs = now;
            count = 0;
        }
        ++count;
        return count > limit || previousOver;
    }
};
} // namespace

// --- DistinctCount ------------------------------------------------------------------------
// Beyond the exact list, a HyperLogLog estimate over 4,096 one-byte registers (standard error
// about 1.6 %).

struct EventLineSummary::DistinctCount::Registers {
    static constexpr int bits = 12;
    static constexpr int size = 1 << bits;
    std::array<quint8, size> r{};

    void add(quint64 hash) {
        const quint64 h = mixed(hash);
        const auto index = std::size_t(h >> (64 - bits));
        const quint64 rest = (h << bits) | (quint64(1) << (bits - 1));  // bounds the rank
        r[index] = std::max(r[index], quint8(std::countl_zero(rest) + 1));
    }

    quint64 estimate() const {
        double sum = 0;
        int zeros = 0;
        for (quint8 v : r) {
            sum += std::ldexp(1.0, -int(v));
            zeros += v == 0;
        }
        const double m = size;
        double e = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        if (e <= 2.5 * m && zeros > 0) e = m * std::log(m / zeros);
        return quint64(e + 0.5);
    }
};

EventLineSummary::DistinctCount::DistinctCount() = default;
EventLineSummary::DistinctCount::~DistinctCount() = default;
EventLineSummary::DistinctCount::DistinctCount(DistinctCount&&) noexcept = default;
EventLineSummary::DistinctCount& EventLineSummary::DistinctCount::operator=(DistinctCount&&) noexcept = default;

void EventLineSummary::DistinctCount::add(quint64 hash) {
    if (!m_registers) {
        if (std::find(m_exact.begin(), m_exact.end(), hash) != m_exact.end()) return;
        if (qsizetype(m_exact.size()) < exactLimit) {
            m_exact.push_back(hash);
            return;
        }
        m_registers = std::make_unique<Registers>();
        for (quint64 h : m_exact) m_registers->add(h);
    }
    m_registers->add(hash);
}

void EventLineSummary::DistinctCount::clear() {
    m_exact.clear();
    m_registers.reset();
}

quint64 EventLineSummary::DistinctCount::count() const {
    return m_registers ? m_registers->estimate() : quint64(m_exact.size());
}

bool EventLineSummary::DistinctCount::isExact() const { return !m_registers; }

// --- the summary --------------------------------------------------------------------------

struct EventLineSummary::State {
    struct Run {
        quint16 code = 0;
        QList<quint32> parameters;
        quint64 repeats = 0;   // counted since the line or the last summary was written
        qint64 sinceMs = 0;    // when the line or the last summary was written
        qint64 lastMs = 0;     // the latest event of this run
        bool flooding = false; // its repeats are counted, until the run ends
    };
    // Events counted instead of written while their code or the link floods.
    struct Tally {
        quint64 count = 0;
        qint64 sinceMs = 0;
        qint64 lastMs = 0;
        DistinctCount distinct;
    };
    struct Code {
        quint16 code = 0;
        Rate rate;
        Tally tally;
        qint64 lastMs = 0;
    };

    QString category;
    Platform::Clock* clock;
    Wording wording;
    std::vector<Run> runs;
    std::vector<Code> codes;
    Rate linkRate;     // the lines the link writes
    Rate linkEvents;   // every event of the link, written or counted
    Tally other;   // codes beyond the ones followed, while the link floods
    qint64 lastDueCheckMs = std::numeric_limits<qint64>::min();
    Platform::CancelToken ticking = Platform::CancelToken::none();
    bool tickArmed = false;

    QString nameOf(quint16 code) const {
        return wording.name ? wording.name(code) : QString::asprintf("event 0x%04X", code);
    }

    QString lineOf(quint16 code, const QList<quint32>& parameters) const {
        if (wording.line) return wording.line(code, parameters);
        QStringList params;
        for (quint32 p : parameters) params.append(QString::asprintf("0x%08X", p));
        return QString::asprintf("event 0x%04X params=", code) + params.join(QLatin1Char(','));
    }

    void summarise(Run& run) {
        log().debug(category, nameOf(run.code) + QStringLiteral(" ×") + groupedCount(run.repeats)
                                  + QStringLiteral(" in ") + spanText(run.sinceMs, run.lastMs) + QStringLiteral(" s"));
        run.repeats = 0;
        run.sinceMs = run.lastMs;
    }

    void summarise(Tally& tally, const Code* code) {
        const quint64 distinct = tally.distinct.count();
        const QString head = code ? nameOf(code->code) + QStringLiteral(" ×") : QStringLiteral("other events ×");
        const QString what = code ? (distinct == 1 ? QStringLiteral(" different parameter") : QStringLiteral(" different parameters"))
                                  : (distinct == 1 ? QStringLiteral(" different code") : QStringLiteral(" different codes"));
        log().debug(category, head + groupedCount(tally.count) + QStringLiteral(" in ") + spanText(tally.sinceMs, tally.lastMs)
                                  + QStringLiteral(" s, ") + distinctText(tally.distinct) + what);
        tally.count = 0;
        tally.distinct.clear();
        tally.sinceMs = tally.lastMs;
    }

    // The summaries of what has been quiet for a whole interval: its last one. Runs quiet that
    // long end. A summary of what goes on is written by its next event (see count), never
    // while it is quiet: the last summary of a flood comes once the flood has been quiet
    // summaryIntervalMs, and holds everything since the one before.
    void writeDue(qint64 now) {
        if (now == lastDueCheckMs) return;  // a flood brings many events per millisecond
        lastDueCheckMs = now;
        for (auto it = runs.begin(); it != runs.end();) {
            const bool ended = now - it->lastMs >= summaryIntervalMs;
            if (ended && it->repeats > 0) summarise(*it);
            it = ended ? runs.erase(it) : it + 1;
        }
        for (auto& c : codes)
            if (c.tally.count > 0 && now - c.tally.lastMs >= summaryIntervalMs) summarise(c.tally, &c);
        if (other.count > 0 && now - other.lastMs >= summaryIntervalMs) summarise(other, nullptr);
    }

    // When the next run or tally that is counting has been quiet a whole interval; none: nullopt.
    std::optional<qint64> nextQuietEnd() const {
        std::optional<qint64> last;
        auto consider = [&last](qint64 ms) { last = last ? std::min(*last, ms) : ms; };
        for (const auto& r : runs)
            if (r.repeats > 0) consider(r.lastMs);
        for (const auto& c : codes)
            if (c.tally.count > 0) consider(c.tally.lastMs);
        if (other.count > 0) consider(other.lastMs);
        if (!last) return std::nullopt;
        return *last + summaryIntervalMs;
    }

    void flush() {
        for (auto& run : runs)
            if (run.repeats > 0) summarise(run);
        for (auto& c : codes)
            if (c.tally.count > 0) summarise(c.tally, &c);
        if (other.count > 0) summarise(other, nullptr);
    }

    Code* findCode(quint16 code) {
        auto it = std::find_if(codes.begin(), codes.end(), [code](const Code& c) { return c.code == code; });
        return it == codes.end() ? nullptr : &*it;
    }

    Code& addCode(quint16 code) {
        if (qsizetype(codes.size()) >= maxCodes) {
            auto quietest = std::min_element(codes.begin(), codes.end(),
                                             [](const Code& a, const Code& b) { return a.lastMs < b.lastMs; });
            if (quietest->tally.count > 0) summarise(quietest->tally, &*quietest);
            codes.erase(quietest);
        }
        codes.push_back(Code{});
        codes.back().code = code;
        return codes.back();
    }

    // One more event of a run or a tally; what it counted over a whole interval before this
    // one is summarised first.
    void count(Run& run, qint64 now) {
        if (run.repeats > 0 && now - run.sinceMs >= summaryIntervalMs) summarise(run);
        run.flooding = true;
        ++run.repeats;
        run.lastMs = now;
    }

    void count(Tally& tally, const Code* code, qint64 now, quint64 hash) {
        if (tally.count > 0 && now - tally.sinceMs >= summaryIntervalMs) summarise(tally, code);
        if (tally.count == 0) tally.sinceMs = now;
        ++tally.count;
        tally.lastMs = now;
        tally.distinct.add(hash);
    }

    // Wakes when the first of what is counted has been quiet a whole interval, and ends once
    // nothing is counted.
    static QCoro::Task<> tick(std::weak_ptr<State> weak, Platform::Clock* clock, Platform::CancelToken token) {
        for (;;) {
            std::optional<qint64> due;
            if (auto d = weak.lock()) {
                due = d->nextQuietEnd();
                if (!due) {
                    d->tickArmed = false;
                    co_return;
                }
            } else {
                co_return;
            }
            const qint64 wait = std::max<qint64>(*due - clock->monotonicMs(), 1);
            if (!co_await clock->sleep(std::chrono::milliseconds(wait), token)) co_return;
            auto d = weak.lock();
            if (!d) co_return;
            d->writeDue(clock->monotonicMs());
        }
    }

    void armTick(const std::shared_ptr<State>& self) {
        if (tickArmed) return;
        tickArmed = true;
        ticking = Platform::CancelToken();
        tick(self, clock, ticking);  // runs on its own; ended through the token
    }

    // Every summary that exists (GUI thread only, like the summaries themselves).
    static std::vector<State*>& live() {
        static std::vector<State*> all;
        return all;
    }
};

EventLineSummary::EventLineSummary(QString category, Platform::Clock* clock, Wording wording)
    : d(std::make_shared<State>()) {
    d->category = std::move(category);
    d->clock = clock;
    d->wording = std::move(wording);
    State::live().push_back(d.get());
}

EventLineSummary::~EventLineSummary() {
    auto& live = State::live();
    live.erase(std::remove(live.begin(), live.end(), d.get()), live.end());
    d->ticking.cancel();
    flush();
}

void EventLineSummary::note(quint16 code, const QList<quint32>& parameters) {
    if (!log().wants(KivoLog::LogLevel::debug)) return;
    const qint64 now = d->clock->monotonicMs();
    d->writeDue(now);
    const bool linkFloods = d->linkEvents.over(now, maxLinkLinesPerSecond);
    // The same line again gets a line of its own at an ordinary rate (a second shot under the
    // same handle a second later is a new event). It is counted with its run once it comes
    // faster than maxLinesPerSecond, or while the link as a whole floods, and from then on
    // until the run ends (quiet for summaryIntervalMs): a flood that pauses is the same flood.
    State::Run* repeated = nullptr;
    for (auto& run : d->runs) {
        if (run.code != code || run.parameters != parameters) continue;
        if (linkFloods || (now - run.lastMs) * maxLinesPerSecond < 1000) run.flooding = true;
        repeated = &run;
        break;
    }
    auto countRepeat = [&] {
        d->count(*repeated, now);
        d->armTick(d);
    };
    if (repeated && repeated->flooding) {
        countRepeat();
        return;
    }
    // A line that would be written: within the rate of its code, and then of the link, it is.
    // A code that floods is counted before the link's rate sees it, so a rare code beside it
    // keeps its lines; codes that change all the time are caught by the link's rate.
    State::Code* followed = d->findCode(code);
    if (followed) {
        followed->lastMs = now;
        if (followed->rate.over(now, maxLinesPerSecond)) {
            if (repeated) countRepeat();
            else d->count(followed->tally, followed, now, hashOf(parameters));
            d->armTick(d);
            return;
        }
    }
    if (d->linkRate.over(now, maxLinkLinesPerSecond)) {
        if (repeated) countRepeat();
        else if (followed) d->count(followed->tally, followed, now, hashOf(parameters));
        else d->count(d->other, nullptr, now, quint64(code));
        d->armTick(d);
        return;
    }
    if (!followed) {
        followed = &d->addCode(code);
        followed->lastMs = now;
        followed->rate.over(now, maxLinesPerSecond);  // this line
    }
    log().debug(d->category, d->lineOf(code, parameters));
    if (repeated) {
        repeated->sinceMs = now;
        repeated->lastMs = now;
        return;
    }
    if (qsizetype(d->runs.size()) >= maxRuns) {
        auto quietest = std::min_element(d->runs.begin(), d->runs.end(),
                                         [](const State::Run& a, const State::Run& b) { return a.lastMs < b.lastMs; });
        if (quietest->repeats > 0) d->summarise(*quietest);
        d->runs.erase(quietest);
    }
    d->runs.push_back(State::Run{code, parameters, 0, now, now});
}

void EventLineSummary::flush() { d->flush(); }

void EventLineSummary::flushAll() {
    for (State* state : State::live()) state->flush();
}

QString EventLineSummary::groupedCount(quint64 count) {
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

} // namespace KivoPTPKit
