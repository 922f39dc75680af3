#include "KivoUIKit/ScreenFit.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace KivoUIKit;

TEST(ScreenFit, AWindowTakesTheAreaItFitsIntoWithItsFrameCounted)
{
    const QMargins titleBar(1, 21, 1, 1);
    const struct {
        const char* what;
        QRect frame;
        QSize minimum;
        QRect available;
        QRect fitted;
    } cases[] = {
        {"inside: left alone", {100, 100, 402, 322}, {300, 200}, {0, 0, 1280, 800}, {100, 100, 402, 322}},
        // A 560 × 720 window opened 40 px below a panel near the bottom: its frame is raised.
        {"off the bottom", {200, 300, 562, 742}, {480, 600}, {0, 0, 1280, 800}, {200, 58, 562, 742}},
        {"off the top-left, below a top bar", {-50, 0, 402, 322}, {300, 200}, {0, 32, 1366, 736}, {0, 32, 402, 322}},
        // 620 × 820 on a 768-high area with a 32 px bar: as tall as the area, its minimum kept.
        {"taller than the area", {40, 40, 622, 842}, {520, 640}, {0, 32, 1366, 736}, {40, 32, 622, 736}},
        // A minimum the area cannot hold gives way to the area.
        {"minimum taller than the area", {0, 0, 622, 942}, {520, 900}, {0, 0, 1280, 800}, {0, 0, 622, 800}},
        {"wider than the area", {500, 10, 2002, 322}, {300, 200}, {0, 0, 1280, 800}, {0, 10, 1280, 322}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScreenFit::fitted(c.frame, titleBar, c.minimum, c.available), c.fitted);
    }
}

// A window far too large and half off the screen comes up inside the screen's available area,
// frame and all; one whose minimum is wider than the screen gets a minimum that fits. (The
// application fits every window so as it is shown; its own test runs on laptop screens.)
TEST(ScreenFit, AWindowComesUpOnItsScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget large;
    large.setMinimumSize(200, 150);
    large.resize(available.size() * 2);
    large.move(available.topLeft() + QPoint(available.width() / 2, -300));
    QWidget wideMinimum;
    wideMinimum.setMinimumSize(available.width() + 300, 100);
    for (QWidget* window : {&large, &wideMinimum}) {
        ScreenFit::fit(window);
        window->show();
        QApplication::processEvents();
        ScreenFit::fit(window); // again with the frame the window system now reports
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
            << "×" << window->frameGeometry().height();
    }
    EXPECT_LE(wideMinimum.minimumWidth(), available.width());
    EXPECT_EQ(wideMinimum.minimumHeight(), 100);
    EXPECT_GE(large.width(), 200);
}
