#include "TestSupport/TestSupport.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

// The watch the responsiveness tests rely on must still see a GUI thread that blocks, whether
// it sleeps in a call or computes, once the machine's run-queue delay is taken off each gap.
TEST(EventLoopWatch, SeesAGuiThreadThatSleepsOrComputes)
{
    {
        KivoTest::EventLoopWatch watch;
        QTimer::singleShot(10, [] { QThread::msleep(120); });
        KivoTest::processEventsFor(200);
        EXPECT_GE(watch.longestStallMs(), 100);
    }
    {
        KivoTest::EventLoopWatch watch;
        QTimer::singleShot(10, [] {
            // 120 ms of the thread's own processor time, however long a loaded machine makes it.
            const auto cpuMs = [] {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
            };
            const qint64 start = cpuMs();
            volatile quint64 sink = 0;
            while (cpuMs() - start < 120) sink = sink + 1;
        });
        KivoTest::processEventsFor(200);
        EXPECT_GE(watch.longestStallMs(), 100);
    }
}

// Under the address sanitizer a free() now and then recycles the oldest part of the sanitizer's
// quarantine of freed blocks before it returns: a pause the test build makes and a release build
// never does. The watch must not read it as the GUI thread's own stall.
TEST(EventLoopWatch, LeavesOutTheSanitizersOwnPauses)
{
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "without the address sanitizer there is no quarantine";
#else
    // Small freed blocks fill the quarantine (it holds 256 MB unless told otherwise) …
    constexpr std::size_t block = 128;
    for (std::size_t i = 0; i < (320u << 20) / block; ++i) {
        void* volatile p = std::malloc(block);
        std::free(p);
    }
    // … and one large block freed in a turn of the GUI thread pushes it over its limit. (Its
    // shadow is made present first: the first touch of fresh shadow pages is not the point here.)
    constexpr std::size_t large = std::size_t(200) << 20;
    void* const p = std::malloc(large);
    __asan_poison_memory_region(p, large);
    __asan_unpoison_memory_region(p, large);
    KivoTest::EventLoopWatch watch;
    QTimer::singleShot(10, [p] { std::free(p); });
    KivoTest::processEventsFor(200);
    EXPECT_LT(watch.longestStallMs(), 50);
#endif
}
