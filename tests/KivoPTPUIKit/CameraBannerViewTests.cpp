/*
 * Checks the camera banner on two levels: the static content function, which turns state, name,
 * counts and save trouble into text, a dot and a pipe flag, and a live widget bound to a scripted
 * camera. The table-driven tests feed the function directly and need no widget. The widget tests
 * change the camera through its setters and read the banner straight afterwards, so updates have
 * to arrive without a refresh call. One test also narrows the widget step by step, because there
 * the drawn text may be shorter than the full status text.
 */
#include "TestSupport/FakeCamera.h"
#include "KivoPTPUIKit/CameraBannerView.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <cstdio>
#include <gtest/gtest.h>

using KivoPTPKit::PTPConnectionState;
using KivoPTPUIKit::CameraBannerView;
using Dot = CameraBannerView::Dot;

namespace {

// One row of inputs for the content function with the line, dot and pipe flag it has to give. An
// unset vendor or pipe means not known, which differs from an empty string; what is printed when a
// row fails.
struct BannerCase {
    const char* what;
    PTPConnectionState state;
    QString name;
    bool downloading;
    std::optional<QString> vendor;
    std::optional<QString> pipe;
    QString line;
    Dot dot;
    bool pipeShown;
};

TEST(CameraBannerView, StatusLineDotAndPipeFollowStateNameAndDownloading)
{
    const QString wifi = QStringLiteral("wifi");
    // The rows pin down which input wins. Searching ignores the name and uses the vendor, a
    // missing name drops the dash as well, and the pipe symbol needs the connected state even when
    // a pipe is given. Downloading turns the dot blue in both states tried here, but while
    // connecting the text still says so: D850 gives "D850 — Connecting…" with a blue dot.
    const QList<BannerCase> cases{
        {"disconnected, no name, Nikon", PTPConnectionState::disconnected(), {}, false, QStringLiteral("Nikon"), {},
         QStringLiteral("< No Nikon Camera Connected >"), Dot::red, false},
        {"disconnected with name", PTPConnectionState::disconnected(), "EOS R5", false, {}, {},
         QStringLiteral("EOS R5 — Disconnected"), Dot::red, false},
        {"searching, no vendor", PTPConnectionState::searching(), {}, false, {}, {},
         QStringLiteral("< Searching for Camera… >"), Dot::yellow, false},
        {"searching, Canon", PTPConnectionState::searching(), "ignored", false, QStringLiteral("Canon"), {},
         QStringLiteral("< Searching for Canon Camera… >"), Dot::yellow, false},
        {"connected over Wi-Fi", PTPConnectionState::connected(), "EOS R6", false, {}, wifi, "EOS R6", Dot::green, true},
        {"connecting with the pipe given", PTPConnectionState::connecting(), "EOS R6", false, {}, wifi,
         QStringLiteral("EOS R6 — Connecting…"), Dot::yellow, false},
        {"connecting, no name", PTPConnectionState::connecting(), {}, false, {}, {}, QStringLiteral("Connecting…"),
         Dot::yellow, false},
        {"connected, no name", PTPConnectionState::connected(), {}, false, {}, {}, "Connected", Dot::green, false},
        {"downloading, connected, no name", PTPConnectionState::connected(), {}, true, {}, {},
         QStringLiteral("Downloading…"), Dot::blue, false},
        {"downloading, connected, named", PTPConnectionState::connected(), "D850", true, {}, {},
         QStringLiteral("D850 — Downloading…"), Dot::blue, false},
        {"downloading while connecting", PTPConnectionState::connecting(), "D850", true, {}, {},
         QStringLiteral("D850 — Connecting…"), Dot::blue, false},
        {"error with an empty message", PTPConnectionState::error({}), "x", false, {}, {}, "Error: ", Dot::red, false},
        {"error with a message", PTPConnectionState::error("Camera busy"), {}, false, {}, wifi, "Error: Camera busy",
         Dot::red, false},
    };
    for (const auto& c : cases) {
        const auto content = CameraBannerView::content(c.state, c.name, c.downloading, 0, 0, c.vendor, c.pipe);
        EXPECT_EQ(content.statusLine, c.line) << c.what;
        EXPECT_EQ(content.dot, c.dot) << c.what;
        EXPECT_EQ(content.showsPipeSymbol, c.pipeShown) << c.what;
    }
}

TEST(CameraBannerView, CounterIsPlainDecimalWithoutGrouping)
{
    // Seven digits would show a locale's thousands separators, which the small counts of the first
    // line cannot.
    EXPECT_EQ(CameraBannerView::content(PTPConnectionState::connected(), {}, false, 12, 15, {}, {}).counter, "12 / 15");
    EXPECT_EQ(CameraBannerView::content(PTPConnectionState::connected(), {}, false, 1234567, 2345678, {}, {}).counter,
              "1234567 / 2345678");
}

TEST(CameraBannerView, WidgetFollowsTheCameraAsItPublishes)
{
    KivoTest::FakeCamera camera;
    // Set before the banner exists, so the first expectations cover what the constructor reads and
    // not an update.
    camera.state = PTPConnectionState::searching();
    CameraBannerView banner(&camera, 3, 7, QStringLiteral("Canon"), QStringLiteral("wifi"));
    EXPECT_EQ(banner.statusText(), QStringLiteral("< Searching for Canon Camera… >"));
    EXPECT_EQ(banner.counterText(), "3 / 7");
    EXPECT_FALSE(banner.showsPipeSymbol());

    // The name is a plain field, written before setState so that the one update after it shows the
    // new name and the new state together.
    camera.name = "EOS R6";
    camera.setState(PTPConnectionState::connected());
    EXPECT_EQ(banner.statusText(), "EOS R6");
    EXPECT_EQ(banner.dotColor(), CameraBannerView::color(Dot::green));
    EXPECT_TRUE(banner.showsPipeSymbol());

    camera.setDownloading(true);
    EXPECT_EQ(banner.statusText(), QStringLiteral("EOS R6 — Downloading…"));
    EXPECT_EQ(banner.dotColor(), CameraBannerView::color(Dot::blue));

    // New inputs replace the old ones on the same widget. The camera is still connected, so the
    // pipe symbol goes only because the pipe is now unset.
    banner.setInputs(&camera, 4, 8, std::nullopt, std::nullopt);
    EXPECT_EQ(banner.counterText(), "4 / 8");
    EXPECT_FALSE(banner.showsPipeSymbol());
}

// Photos that are not being saved turn the dot red and say why and how many, whatever else the
// camera does; the strip dot follows the same rule.
TEST(CameraBannerView, PhotosThatAreNotSavedTurnTheDotRedAndSayWhy)
{
    // Passed in as the finished trouble text, count included, and also used as the tail of the
    // expected lines, so content must add the name and dash and leave the rest alone.
    const QString full = QStringLiteral("Not saving — disk full · 3 photos waiting");
    // Save trouble beats downloading in both text and dot. While connecting it takes over only the
    // dot: the line keeps "Connecting…", but the dot is red where it would otherwise be yellow.
    const struct {
        const char* what;
        PTPConnectionState state;
        bool downloading;
        QString line;
    } cases[] = {
        {"connected", PTPConnectionState::connected(), false, QStringLiteral("D850 — ") + full},
        {"downloading", PTPConnectionState::connected(), true, QStringLiteral("D850 — ") + full},
        {"connecting", PTPConnectionState::connecting(), false, QStringLiteral("D850 — Connecting…")},
    };
    for (const auto& c : cases) {
        const auto content = CameraBannerView::content(c.state, "D850", c.downloading, 0, 0, {}, {}, full);
        EXPECT_EQ(content.statusLine, c.line) << c.what;
        EXPECT_EQ(content.dot, Dot::red) << c.what;
    }

    KivoTest::FakeCamera camera;
    camera.name = "D850";
    camera.state = PTPConnectionState::connected();
    CameraBannerView banner(&camera, 0, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(banner.dotColor(), CameraBannerView::color(Dot::green));
    // The steps run in order on one banner. A count of 1 takes the singular "photo", a missing
    // reason falls back to "Not saving", and a count of 0 removes the trouble text and brings the
    // green dot back, which shows that nothing of the earlier steps sticks.
    const struct {
        int count;
        std::optional<QString> reason;
        QString line;
        Dot dot;
    } steps[] = {
        {1, QStringLiteral("Save folder not writable"), QStringLiteral("D850 — Save folder not writable · 1 photo waiting"), Dot::red},
        {3, QStringLiteral("Not saving — disk full"), QStringLiteral("D850 — ") + full, Dot::red},
        {2, std::nullopt, QStringLiteral("D850 — Not saving · 2 photos waiting"), Dot::red},
        {0, std::nullopt, QStringLiteral("D850"), Dot::green},
    };
    for (const auto& step : steps) {
        camera.setSaveBacklog(step.count, step.reason);
        EXPECT_EQ(banner.statusText(), step.line);
        EXPECT_EQ(banner.dotColor(), CameraBannerView::color(step.dot));
    }
}

// However narrow the strip, the count and its reason stay whole: the camera's name gives way
// first; a body that cannot shoot says so in the same place.
TEST(CameraBannerView, TheCountStaysReadableAndARefusingBodySaysSo)
{
    KivoTest::FakeCamera camera;
    camera.name = "Canon EOS R6";
    camera.state = PTPConnectionState::connected();
    CameraBannerView banner(&camera, 0, 0, QStringLiteral("Canon"), std::nullopt);
    camera.setSaveBacklog(3, QStringLiteral("Not saving — disk full"));
    const QString trouble = QStringLiteral("Not saving — disk full · 3 photos waiting");
    // The full text has to be right before the widths are tried; otherwise each width below would
    // fail for a reason that has nothing to do with shortening.
    ASSERT_EQ(banner.statusText(), QStringLiteral("Canon EOS R6 — ") + trouble);
    for (const int width : {700, 360, 320, 260, 200}) {
        banner.resize(width, 24);
        banner.show();
        // Pending events run first, so that the text read next belongs to this width and not to
        // the one before.
        QCoreApplication::processEvents();
        const QString shown = banner.shownStatusText();
        std::printf("[ figures ] banner %d px wide: %s\n", width, qPrintable(shown));
        // The state and the count's number at every width; the count's words while the room
        // holds them beside the state (the reason's detail goes first).
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Not saving")) || shown.contains(QStringLiteral(" — Not saving")))
            << width << ": " << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral(" · 3 "))) << width << ": " << shown.toStdString();
        // Holds for 700, 360, 320 and 260 pixels; at 200 only the number is required, not the
        // words after it.
        if (width >= 260) {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("3 photos waiting"))) << width << ": " << shown.toStdString();
        }
        if (width >= 360) {
            // The name gives way first; the dash before the reason stays.
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" — ") + trouble)) << width << ": " << shown.toStdString();
            // Two letters are enough: the name may be cut short at 360 pixels but may not vanish.
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Ca"))) << width << ": " << shown.toStdString();
        }
    }
    // Shortening must affect only what is drawn. Back at 700 pixels the shown text equals the full
    // status text again, so nothing was lost on the way down.
    banner.resize(700, 24);
    QCoreApplication::processEvents();
    EXPECT_EQ(banner.shownStatusText(), banner.statusText());

    // The backlog is cleared first, and green confirmed, so that the red dot below can come only
    // from the refusal.
    camera.setSaveBacklog(0, std::nullopt);
    EXPECT_EQ(banner.dotColor(), CameraBannerView::color(Dot::green));
    camera.setShootingRefusal(QStringLiteral("In transfer mode — shots refused · 1 refused"));
    EXPECT_EQ(banner.statusText(), QStringLiteral("Canon EOS R6 — In transfer mode — shots refused · 1 refused"));
    EXPECT_EQ(banner.dotColor(), CameraBannerView::color(Dot::red));
    camera.setShootingRefusal(std::nullopt);
    EXPECT_EQ(banner.statusText(), QStringLiteral("Canon EOS R6"));
}

} // namespace
