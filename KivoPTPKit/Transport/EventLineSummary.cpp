#include "KivoPTPKit/Transport/EventLineSummary.h"

#include "KivoLog/Log.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <vector>

namespace KivoPTPKit {

namespace {
KivoLog::Log& log() { return KivoLog::Log::shared(); }
} // namespace

struct EventLineSummary::State {
    struct Run {
        quint16 code = 0;
        QList<quint32> parameters;
        quint64 repeats = 0;   // counted since the line or the last summary was written
        qint64 sinceMs = 0;    // when the line or the last summary was written
        qint64 lastMs = 0;     // the latest event of this run
    };

    QString category;
    Platform::Clock* clock;
    std::vector<Run> runs;
    Platform::CancelToken ticking = Platform::CancelToken::none();
    bool tickArmed = false;

    void summarise(Run& run) {
        const double seconds = double(std::max<qint64>(run.lastMs - run.sinceMs, 0)) / 1000.0;
        const QString span = seconds < 10 ? QString::number(seconds, 'f', 1) : QString::number(qint64(seconds + 0.5));
        log().debug(category, QString::asprintf("event 0x%04X ×", run.code) + groupedCount(run.repeats)
                                  + QStringLiteral(" in ") + span + QStringLiteral(" s"));
        run.repeats = 0;
        run.sinceMs = run.lastMs;
    }

    // Summaries that are due at `now`; runs quiet for a whole interval end.
    void writeDue(qint64 now) {
        for (auto it = runs.begin(); it != runs.end();) {
            const bool ended = now - it->lastMs >= summaryIntervalMs;
            if (it->repeats > 0 && (ended || now - it->sinceMs >= summaryIntervalMs)) summarise(*it);
            it = ended ? runs.erase(it) : it + 1;
        }
    }

    bool counting() const {
        return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.repeats > 0; });
    }

    static QCoro::Task<> tick(std::weak_ptr<State> weak, Platform::Clock* clock, Platform::CancelToken token) {
        for (;;) {
            const bool slept = co_await clock->sleep(std::chrono::milliseconds(summaryIntervalMs), token);
            auto d = weak.lock();
            if (!slept || !d) co_return;
            d->writeDue(clock->monotonicMs());
            if (!d->counting()) {
                d->tickArmed = false;
                co_return;
            }
        }
    }

    void armTick(const std::shared_ptr<State>& self) {
        if (tickArmed) return;
        tickArmed = true;
        ticking = Platform::CancelToken();
        tick(self, clock, ticking);  // runs on its own; ended through the token
    }
};

EventLineSummary::EventLineSummary(QString category, Platform::Clock* clock) : d(std::make_shared<State>()) {
    d->category = std::move(category);
    d->clock = clock;
}

EventLineSummary::~EventLineSummary() {
    d->ticking.cancel();
    flush();
}

void EventLineSummary::note(quint16 code, const QList<quint32>& parameters) {
    if (!log().wants(KivoLog::LogLevel::debug)) return;
    const qint64 now = d->clock->monotonicMs();
    d->writeDue(now);
    for (auto& run : d->runs) {
        if (run.code != code || run.parameters != parameters) continue;
        ++run.repeats;
        run.lastMs = now;
        d->armTick(d);
        return;
    }
    QStringList params;
    for (quint32 p : parameters) params.append(QString::asprintf("0x%08X", p));
    log().debug(d->category, QString::asprintf("event 0x%04X params=", code) + params.join(QLatin1Char(',')));
    if (qsizetype(d->runs.size()) >= maxRuns) {
        auto quietest = std::min_element(d->runs.begin(), d->runs.end(),
                                         [](const State::Run& a, const State::Run& b) { return a.lastMs < b.lastMs; });
        if (quietest->repeats > 0) d->summarise(*quietest);
        d->runs.erase(quietest);
    }
    d->runs.push_back(State::Run{code, parameters, 0, now, now});
}

void EventLineSummary::flush() {
    for (auto& run : d->runs)
        if (run.repeats > 0) d->summarise(run);
}

QString EventLineSummary::groupedCount(quint64 count) {
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

} // namespace KivoPTPKit
