#include "TestSupport/TestSupport.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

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
