#include "TestSupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace KivoTest {

QString tempHome() { return qEnvironmentVariable("HOME"); }

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void processEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(std::max<qint64>(deadline.remainingTime(), 1)));
}

namespace detail {

bool runLoop(bool* done, QEventLoop** loopSlot, int timeoutMs) {
    if (*done) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    *loopSlot = &loop;
    if (!*done) loop.exec();
    *loopSlot = nullptr;
    if (!*done) {
        ADD_FAILURE() << "task did not finish within " << timeoutMs << " ms";
        return false;
    }
    return true;
}

namespace {
struct VoidState {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
QCoro::Task<> driveVoid(QCoro::Task<> task, std::shared_ptr<VoidState> state) {
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}
} // namespace

} // namespace detail

bool runTask(QCoro::Task<> task, int timeoutMs) {
    auto state = std::make_shared<detail::VoidState>();
    detail::driveVoid(std::move(task), state);
    if (!detail::runLoop(&state->done, &state->loop, timeoutMs)) return false;
    if (state->error) std::rethrow_exception(state->error);
    return true;
}

namespace {
// Under the address sanitizer, a free() now and then recycles a tenth of the sanitizer's
// quarantine (tens of megabytes of freed blocks) before it returns: a pause of the calling
// thread that belongs to the test build, not to the code under test, and that a release build
// never makes. While a gap runs long, the watch samples where the GUI thread is; the processor
// time between samples that end in the sanitizer's runtime is taken off the gap.
struct RuntimeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

RuntimeRange sanitizerRuntime() {
    RuntimeRange range;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libasan")) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                auto* r = static_cast<RuntimeRange*>(out);
                r->begin = info->dlpi_addr + segment.p_vaddr;
                r->end = r->begin + segment.p_memsz;
                return 1;
            }
            return 0;
        },
        &range);
    return range;
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Filled on the GUI thread by its sampling signal; one watch samples at a time.
RuntimeRange g_runtime;
std::atomic<bool> g_sampling{false};
std::atomic<qint64> g_lastSampleCpuNs{-1};  // -1: the gap's first sample only starts the count
std::atomic<qint64> g_runtimeCpuNs{0};

void onSample(int, siginfo_t*, void* context) {
    if (!g_sampling.load(std::memory_order_relaxed)) return;
    const int savedErrno = errno;
    const auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    const auto pc = uintptr_t(registers.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const auto pc = uintptr_t(registers.pc);
#else
    const uintptr_t pc = 0;
    (void)registers;
#endif
    const qint64 now = threadCpuNs();
    const qint64 last = g_lastSampleCpuNs.exchange(now, std::memory_order_relaxed);
    if (last >= 0 && pc >= g_runtime.begin && pc < g_runtime.end)
        g_runtimeCpuNs.fetch_add(now - last, std::memory_order_relaxed);
    errno = savedErrno;
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// A stall is time the GUI thread could not serve its event loop because of what it was doing:
// processor time it spent in one turn, or time it was blocked (a lock, a file call, a sleep).
// Time the machine did not run it is not the code's. The run-queue delay (ready, waiting for a
// CPU) is taken off each gap. A gap in which the thread never gave up the processor by itself (no
// voluntary context switch) never blocked: only the processor time it used there counts, the rest
// being time its virtual CPU was not run by the host, which the kernel counts neither as run time
// nor as run-queue delay. The clock and the counters are read together, and read again when the
// thread was taken off between the two clock readings, so that a wait right there is not a gap's.
// Without the kernel's per-thread figures, the plain wall-clock gap counts. The sanitizer's own
// work (above) is taken off as well.
struct EventLoopWatch::Impl {
    struct Reading {
        qint64 wallNs = 0;
        qint64 cpuNs = 0;
        qint64 queuedNs = 0;
        qint64 sanitizerNs = 0;
        long voluntarySwitches = -1;
    };
    QTimer heartbeat;
    qint64 longest = 0;
    int schedstat = -1;
    Reading last;
    // The sampler: a thread that signals the GUI thread every millisecond while a gap is open
    // for more than 10 ms.
    pid_t guiThread = 0;
    std::atomic<qint64> lastBeatNs{0};
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::thread sampler;

    static qint64 clockNs(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    qint64 queuedNs() const {
        if (schedstat < 0) return 0;
        char buffer[128];
        const ssize_t n = pread(schedstat, buffer, sizeof buffer - 1, 0);
        if (n <= 0) return 0;
        buffer[n] = 0;
        unsigned long long onCpu = 0, queued = 0;
        if (std::sscanf(buffer, "%llu %llu", &onCpu, &queued) != 2) return 0;
        return qint64(queued);
    }
    Reading read() const {
        Reading r;
        for (int attempt = 0; attempt < 4; ++attempt) {
            r.wallNs = clockNs(CLOCK_MONOTONIC);
            r.cpuNs = clockNs(CLOCK_THREAD_CPUTIME_ID);
            r.queuedNs = queuedNs();
            r.sanitizerNs = sampler.joinable() ? g_runtimeCpuNs.load() : 0;
            rusage usage{};
            r.voluntarySwitches = getrusage(RUSAGE_THREAD, &usage) == 0 ? long(usage.ru_nvcsw) : -1;
            if (clockNs(CLOCK_MONOTONIC) - r.wallNs < 1'000'000) break;
        }
        return r;
    }
    // The stall of the gap from `last` to `now`, heartbeat interval included.
    qint64 gapMs(const Reading& now) const {
        const bool neverBlocked = now.voluntarySwitches >= 0 && schedstat >= 0 && now.voluntarySwitches == last.voluntarySwitches;
        const qint64 ns = neverBlocked ? now.cpuNs - last.cpuNs : (now.wallNs - last.wallNs) - (now.queuedNs - last.queuedNs);
        return std::max<qint64>(0, (ns - (now.sanitizerNs - last.sanitizerNs)) / 1'000'000);
    }
    // A heartbeat: the next gap starts here.
    void beat(const Reading& now) {
        last = now;
        g_lastSampleCpuNs.store(-1);
        lastBeatNs.store(steadyNs());
    }
    void sample() {
        std::unique_lock lock(mutex);
        while (!stopping.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop; }))
            if (steadyNs() - lastBeatNs.load() > 10'000'000) syscall(SYS_tgkill, getpid(), guiThread, SIGPROF);
    }
};

EventLoopWatch::EventLoopWatch() : d(new Impl) {
    d->schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    static const bool sanitized = [] {
        g_runtime = sanitizerRuntime();
        if (g_runtime.begin == 0) return false;
        struct sigaction action {};
        action.sa_sigaction = onSample;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGPROF, &action, nullptr) == 0;
    }();
    if (sanitized && !g_sampling.exchange(true)) {
        d->guiThread = pid_t(syscall(SYS_gettid));
        d->lastBeatNs = steadyNs();
        d->sampler = std::thread([impl = d] { impl->sample(); });
    }
    d->beat(d->read());
    d->heartbeat.setInterval(5);
    d->heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->heartbeat, &QTimer::timeout, [this] {
        const Impl::Reading now = d->read();
        d->longest = std::max(d->longest, d->gapMs(now) - 5);
        d->beat(now);
    });
    d->heartbeat.start();
}

EventLoopWatch::~EventLoopWatch() {
    if (d->sampler.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            d->stop = true;
        }
        d->stopping.notify_all();
        d->sampler.join();
        g_sampling = false;
    }
    if (d->schedstat >= 0) ::close(d->schedstat);
    delete d;
}

qint64 EventLoopWatch::longestStallMs() const {
    // The gap still open (often the turn that ended the work) is judged the same way.
    return std::max(d->longest, d->gapMs(d->read()) - 5);
}

struct HangGuard::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    std::string test;
    std::string what;  // empty: no stretch under way
    std::chrono::seconds limit{0};
    std::chrono::steady_clock::time_point deadline;
    bool ending = false;
    std::thread watcher;

    void watch() {
        std::unique_lock lock(mutex);
        while (!ending) {
            if (what.empty()) {
                changed.wait(lock);
                continue;
            }
            if (changed.wait_until(lock, deadline) == std::cv_status::no_timeout) continue;
            if (what.empty() || ending || std::chrono::steady_clock::now() < deadline) continue;
            std::fprintf(stderr, "\n[  HANG    ] %s: %s did not happen within %lld s; the GUI thread never came back "
                                 "to its event loop, so the test binary ends here\n",
                         test.c_str(), what.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
};

HangGuard::HangGuard() : d(std::make_unique<Impl>()) {
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        d->test = std::string(info->test_suite_name()) + "." + info->name();
    d->watcher = std::thread([impl = d.get()] { impl->watch(); });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(d->mutex);
        d->ending = true;
    }
    d->changed.notify_all();
    d->watcher.join();
}

void HangGuard::expect(std::string what, std::chrono::seconds limit) {
    {
        std::lock_guard lock(d->mutex);
        d->what = std::move(what);
        d->limit = limit;
        d->deadline = std::chrono::steady_clock::now() + limit;
    }
    d->changed.notify_all();
}

void HangGuard::done() {
    {
        std::lock_guard lock(d->mutex);
        d->what.clear();
    }
    d->changed.notify_all();
}

} // namespace KivoTest
