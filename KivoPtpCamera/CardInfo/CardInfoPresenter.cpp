#include "KivoPtpCamera/CardInfo/CardInfoPresenter.h"

#include "Platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoPtpCamera {

namespace {

// The transfer log reaches the card window shown last, while it lives.
QPointer<CardInfoPresenter>& appendHook()
{
    static QPointer<CardInfoPresenter> hook;
    return hook;
}

QImage decodeThumbnail(QByteArray bytes) { return QImage::fromData(bytes); }

} // namespace

CardInfoPresenter::CardInfoPresenter(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock, QObject* parent)
    : QObject(parent), m_sony(std::move(sony)), m_clock(clock)
{
    connect(m_sony.get(), &CardInfoCamera::changed, this, &CardInfoPresenter::controlsChanged);
}

CardInfoPresenter::~CardInfoPresenter() = default;

QString CardInfoPresenter::greeting(bool connected, const QString& cameraName)
{
    if (!connected) return QStringLiteral("No Sony camera connected.");
    return QStringLiteral("Ready. ") + cameraName + QStringLiteral(" — press Connect in transfer mode.");
}

CardInfoPresenter::Controls CardInfoPresenter::controls(bool busy, bool connected, bool inContentsTransfer)
{
    Controls c;
    c.connectEnabled = !busy && !inContentsTransfer && connected;
    c.backEnabled = !busy && inContentsTransfer;
    c.spinnerShown = busy;
    c.warningEmphasised = inContentsTransfer;
    return c;
}

CardInfoPresenter::Controls CardInfoPresenter::controls() const
{
    return controls(m_busy, m_sony->isConnected(), m_sony->isInContentsTransfer());
}

QString CardInfoPresenter::rowText(const Line& line)
{
    return line.time.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + line.text;
}

void CardInfoPresenter::shown()
{
    m_sony->setTransferLogSink([](const QString& line) {
        if (CardInfoPresenter* target = appendHook()) target->append(line);
    });
    appendHook() = this;
    if (m_lines.isEmpty()) append(greeting(m_sony->isConnected(), m_sony->cameraName()));
}

void CardInfoPresenter::hidden() { m_sony->setTransferLogSink({}); }

void CardInfoPresenter::append(QString text)
{
    m_lines.append(Line{QUuid::createUuid(), m_clock.now(), std::move(text)});
    emit lineAppended(m_lines.constLast());
}

void CardInfoPresenter::setBusy(bool busy)
{
    if (m_busy == busy) return;
    m_busy = busy;
    emit controlsChanged();
}

void CardInfoPresenter::endBusyAfterQueuedLines(QPointer<CardInfoPresenter> self, std::optional<QString> closingLine)
{
    // The engine's transfer lines reach the window as queued calls on the application object.
    // The end of a mode change goes into the same queue, behind them: otherwise a result that
    // is ready at once (a thumbnail decoded before it was awaited) would enable the buttons, or
    // add the closing line, while the engine's last lines are still on their way.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, closingLine = std::move(closingLine)] {
            if (!self) return;
            if (closingLine) self->append(*closingLine);
            self->setBusy(false);
        },
        Qt::QueuedConnection);
}

void CardInfoPresenter::setThumbnail(std::optional<QImage> image)
{
    m_thumbnail = std::move(image);
    emit thumbnailChanged();
}

QCoro::Task<> CardInfoPresenter::connectInTransferMode()
{
    setBusy(true);
    return runConnect(QPointer<CardInfoPresenter>(this), m_sony);
}

QCoro::Task<> CardInfoPresenter::backToShooting()
{
    setBusy(true);
    return runBack(QPointer<CardInfoPresenter>(this), m_sony);
}

QCoro::Task<> CardInfoPresenter::runConnect(QPointer<CardInfoPresenter> self, std::shared_ptr<CardInfoCamera> sony)
{
    // Named before they are awaited: g++ 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<std::optional<QByteArray>> census = sony->reconnectInContentsTransfer();
    const std::optional<QByteArray> bytes = co_await std::move(census);
    if (!self) co_return;
    // A connect that brings no thumbnail keeps the one of an earlier connect.
    if (bytes) {
        // A thumbnail is small, but decoding stays off the GUI thread all the same.
        QFuture<QImage> decoding = QtConcurrent::run(&decodeThumbnail, *bytes);
        const QImage image = co_await decoding;
        if (!self) co_return;
        self->setThumbnail(image.isNull() ? std::nullopt : std::optional<QImage>(image));
    }
    endBusyAfterQueuedLines(self, std::nullopt);
}

QCoro::Task<> CardInfoPresenter::runBack(QPointer<CardInfoPresenter> self, std::shared_ptr<CardInfoCamera> sony)
{
    // The engine's own lines have reached the window through the transfer log already.
    QCoro::Task<> leaving = sony->reconnectForShooting();
    co_await std::move(leaving);
    if (!self) co_return;
    endBusyAfterQueuedLines(self, checkShotText);
}

} // namespace KivoPtpCamera
