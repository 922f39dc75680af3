#include "KivoPtpCamera/CardInfo/CardInfoWindow.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/CardInfo/CardInfoView.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

namespace KivoPtpCamera::CardInfoWindow {

namespace {

const QString key = QStringLiteral("cardinfo");

// The quit observer, made once per run and never removed.
std::optional<QMetaObject::Connection>& quitObserver()
{
    static std::optional<QMetaObject::Connection> token;
    return token;
}

// The camera the quit step returns: the application's one Sony model, kept for the whole run.
std::shared_ptr<CardInfoCamera>& quitCamera()
{
    static auto* camera = new std::shared_ptr<CardInfoCamera>();
    return *camera;
}

struct Flag {
    bool done = false;
};

// The camera stays alive until its return ended, whoever started it.
QCoro::Task<> returnToShooting(std::shared_ptr<CardInfoCamera> sony, std::shared_ptr<Flag> flag)
{
    QCoro::Task<> leaving = sony->reconnectForShooting();
    co_await std::move(leaving);
    if (flag) flag->done = true;
}

QCoro::Task<> quitAfter(Platform::Clock* clock, std::chrono::milliseconds delay, QPointer<QEventLoop> loop)
{
    QCoro::Task<bool> wait = clock->sleep(delay, Platform::CancelToken::none());
    co_await std::move(wait);
    if (loop) loop->quit();
}

// Runs this thread's event loop until `slice` has passed on `clock`.
void turnEventLoop(Platform::Clock& clock, std::chrono::milliseconds slice)
{
    QEventLoop loop;
    quitAfter(&clock, slice, QPointer<QEventLoop>(&loop));
    loop.exec();
}

} // namespace

void openCardInfoPanel(std::shared_ptr<CardInfoCamera> sony)
{
    installQuitHook();
    quitCamera() = sony;
    auto content = [sony] { return new CardInfoView(sony, Platform::Clock::system()); };
    auto onClose = [sony] { closeHandler(sony); };
    AuxiliaryPanel::open(key, QStringLiteral("Card info (test)"), QSize(560, 460), QSize(420, 300), true, content, onClose);
}

void openCardInfoPanel(KivoPTPKit::SonyCamera& sony) { openCardInfoPanel(CardInfoCamera::forSony(sony)); }

void closeHandler(std::shared_ptr<CardInfoCamera> sony)
{
    sony->setTransferLogSink({});
    if (sony->isInContentsTransfer()) returnToShooting(sony, nullptr);
}

bool quitHookInstalled() { return quitObserver().has_value(); }

void installQuitHook()
{
    if (quitHookInstalled()) return;
    QCoreApplication* app = QCoreApplication::instance();
    quitObserver() = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
        returnToShootingAtQuit();
        // The application flushed its log before this ran: the lines of the return reach the disk too.
        if (auto sink = KivoLog::Log::shared().fileSink()) sink->flushWithin(std::chrono::seconds(2));
    });
}

void returnToShootingAtQuit() { returnToShootingAtQuit(quitCamera(), Platform::Clock::system()); }

void returnToShootingAtQuit(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock)
{
    if (!sony || !sony->isInContentsTransfer()) return;
    auto flag = std::make_shared<Flag>();
    returnToShooting(sony, flag);
    const qint64 deadline = clock.monotonicMs() + quitGrace.count();
    while (!flag->done && clock.monotonicMs() < deadline) turnEventLoop(clock, quitSlice);
}

} // namespace KivoPtpCamera::CardInfoWindow
