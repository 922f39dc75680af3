#include "TestSupport/TestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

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
            QElapsedTimer spin;
            spin.start();
            volatile quint64 sink = 0;
            while (spin.elapsed() < 120) sink = sink + 1;
        });
        KivoTest::processEventsFor(200);
        EXPECT_GE(watch.longestStallMs(), 100);
    }
}
