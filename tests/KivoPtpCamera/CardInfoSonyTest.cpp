// The card information window over the Sony model and the simulated a7S III on a virtual USB
// port: the switch into transfer mode shows the engine's lines and the newest picture's
// thumbnail (with a screenshot for review), and closing the window brings the body back to
// shooting.

#include "KivoPTPKit/SonyEngineTestSupport.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPtpCamera/CardInfo/CardInfoView.h"
#include "KivoPtpCamera/CardInfo/CardInfoWindow.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"

#include <QApplication>
#include <QPushButton>

using namespace KivoPtpCamera;
namespace Sim = KivoCameraSim;

namespace {

// These tests take a simulated body through a whole transfer-mode round trip, started from the
// window's own controls. What happens is checked on several sides: the presenter's lines, the
// model's state, the simulator's mode and the commands it received. The order of setup matters:
// the body comes first, then its card, then the plug-in, and the window opens only once the model
// reports a connection. The picture made here is given to the newest photo alone, so finding its
// 160 by 120 size in the presenter shows which photo was used.
QByteArray thumbnailJpeg()
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 140));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

class CardInfoOverSimulatedSony : public SonyEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // With autoStart the test opens no session by hand; it plugs the body in and waits for the
        // model to report connected.
        model = std::make_unique<KivoPTPKit::SonyCamera>(KivoPTPKit::SonyCamera::SessionPolicy::autoStart, *engine);
    }
    void TearDown() override
    {
        // The window was opened over the model, so it is closed and pending events are run before
        // the model goes. The model in turn goes before the engine it was built on.
        AuxiliaryPanel::close(QStringLiteral("cardinfo"));
        QApplication::processEvents();
        model.reset();
        Fixture::TearDown();
    }
    // A card with one folder holding two JPEGs and a RAW, the newest picture, with its thumbnail.
    void fillCard()
    {
        Sim::SimStorage card;
        card.volumeLabel.clear();
        camera->addStorage(card);
        Sim::SimObject folder;
        folder.format = Sim::Code::formatAssociation;
        folder.filename = QStringLiteral("100MSDCF");
        // The handle returned here becomes the parent of each photo, so the folder has to be added
        // first.
        const quint32 parent = camera->addObject(folder);
        const QDateTime taken(QDate(2026, 12, 14), QTime(17, 30));
        for (int i = 1; i <= 3; ++i) {
            Sim::SimObject photo;
            photo.parent = parent;
            photo.format = i == 3 ? quint16(0xB101) : Sim::Code::formatJpeg;
            photo.filename = QStringLiteral("DSC0000%1.%2").arg(i).arg(i == 3 ? "ARW" : "JPG");
            // Capture times are 17:31, 17:32 and 17:33, which makes the third photo, the ARW, the
            // newest by date as well as the last one added.
            photo.captureDate = taken.addSecs(60 * i);
            photo.content = Sim::ObjectContent::jpeg(400'000, quint32(i));
            if (i == 3) photo.thumbnail = thumbnailJpeg();   // the newest
            camera->addObject(photo);
        }
    }

    std::unique_ptr<KivoPTPKit::SonyCamera> model;
};

} // namespace

TEST_F(CardInfoOverSimulatedSony, TransferModeShowsTheCardAndClosingGoesBackToShooting)
{
    // fillCard() adds to the simulated camera, so the body must be made before it.
    makeBody();
    fillCard();
    ASSERT_TRUE(plugInAndConnect());
    // The model keeps a connection state of its own, and the greeting checked below needs it to be
    // connected when the window opens.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected(); }));
    CardInfoWindow::openCardInfoPanel(*model);
    QWidget* window = AuxiliaryPanel::window(QStringLiteral("cardinfo"));
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<CardInfoView*>();
    ASSERT_NE(view, nullptr);
    CardInfoPresenter& presenter = view->presenter();
    ASSERT_FALSE(presenter.lines().isEmpty());
    EXPECT_EQ(presenter.lines().first().text, QStringLiteral("Ready. Sony ILCE-7SM3 — press Connect in transfer mode."));

    view->connectButton()->click();
    // This relies on the click setting busy before it returns; otherwise the wait would end at
    // once, with nothing done.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !presenter.busy(); }, 60000));
    EXPECT_TRUE(model->isInContentsTransfer());
    // The simulator's own mode is checked too, so the model cannot pass by merely believing it
    // switched.
    EXPECT_EQ(dialect->mode(), Sim::SonyDialect::Mode::contentsTransfer);
    QStringList texts;
    for (const auto& line : presenter.lines()) texts << line.text;
    EXPECT_TRUE(texts.contains(QStringLiteral("closing the shooting session: CloseSession 0x1003"))) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("in transfer mode — press Back to shooting when done"));
    ASSERT_TRUE(presenter.thumbnail()) << "the newest picture's thumbnail";
    EXPECT_EQ(presenter.thumbnail()->size(), QSize(160, 120));
    EXPECT_FALSE(view->connectButton()->isEnabled());
    EXPECT_TRUE(view->backButton()->isEnabled());
    EXPECT_TRUE(view->warningIsOrange());
    EXPECT_TRUE(view->lastLineInView());
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/card-info-transfer-mode.png")));

    // Closing the window is a way back to shooting: the mode goes off and the session reopens.
    clearSeen();
    AuxiliaryPanel::close(QStringLiteral("cardinfo"));
    // The window is closed by now, so the end of the return is read from the log, and the later
    // checks ask the model and the simulator.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("back to shooting: reconnected — ")); }, 60000))
        << log.messages(QStringLiteral("sony.transfer")).join('\n').toStdString();
    EXPECT_FALSE(model->isInContentsTransfer());
    EXPECT_TRUE(model->connectionState().isConnected());
    EXPECT_EQ(dialect->mode(), Sim::SonyDialect::Mode::shooting);
    const auto sent = seen();
    // The record was cleared just before closing, so a match belongs to the return. The parameters
    // must be exactly 0 and 1, but the command may come anywhere in the sequence.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const SonyEngineTest::Seen& s) {
        return s.opcode == 0x9212 && s.parameters == std::vector<quint32>{0, 1};
    })) << "transfer mode switched off";
}
