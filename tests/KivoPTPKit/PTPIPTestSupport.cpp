/*
 * Gives PTP/IP tests the camera's end of a loopback connection, bytes decoded from hex text, and a
 * record of log lines. A test points the host at the listener's port, then awaits accept() to get
 * that connection as a channel it can drive. The log capture swaps the shared log's sinks and
 * level while it lives, so nested captures must end in reverse order of creation.
 */
#include "PTPIPTestSupport.h"

#include <QCoro/QCoroTcpServer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <mutex>

namespace PTPIPTest {

ScriptedCamera::ScriptedCamera(Platform::Clock* clock) : m_clock(clock) {
    m_server.listen(QHostAddress::LocalHost, 0);
}

QCoro::Task<std::shared_ptr<KivoPTPKit::PTPIPChannel>> ScriptedCamera::accept(int timeoutMs) {
    // A host that connected before this call is already queued and would raise no new connection
    // to wait for.
    QTcpSocket* socket = m_server.hasPendingConnections() ? m_server.nextPendingConnection()
                                                          : co_await qCoro(&m_server).waitForNewConnection(timeoutMs);
    if (!socket) throw std::runtime_error("the host did not connect");
    // QTcpServer parents its sockets to itself and would delete this one with m_server while the
    // channel still uses it.
    socket->setParent(nullptr);
    co_return KivoPTPKit::PTPIPChannel::adopt(socket, m_clock);
}

QList<QByteArray> realDataPackets(const QString& fileName) {
    QFile file(QStringLiteral(KIVO_REALDATA_DIR "/") + fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> packets;
    const auto paragraphs = QString::fromLatin1(file.readAll()).split(QRegularExpression(QStringLiteral("\\n\\s*\\n")));
    for (QString p : paragraphs) {
        p.remove(QRegularExpression(QStringLiteral("\\s")));
        if (!p.isEmpty()) packets.append(QByteArray::fromHex(p.toLatin1()));
    }
    return packets;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

struct LogCapture::Sink : KivoLog::LogSink {
    QString category;
    mutable std::mutex mutex;
    QStringList lines;
    void write(const KivoLog::LogEntry& entry) override {
        if (entry.category != category) return;
        std::lock_guard lock(mutex);
        lines.append(KivoLog::shortTag(entry.level) + QStringLiteral(": ") + entry.message);
    }
};

LogCapture::LogCapture(QString category) : m_sink(std::make_shared<Sink>()) {
    // Set before the sink is installed, because write() reads the category without taking the
    // mutex.
    m_sink->category = std::move(category);
    auto& log = KivoLog::Log::shared();
    m_previous = log.sinks();
    m_previousLevel = log.minimumLevel();
    log.setMinimumLevel(KivoLog::LogLevel::debug);
    log.setSinks({m_sink});
}

LogCapture::~LogCapture() {
    auto& log = KivoLog::Log::shared();
    log.setSinks(m_previous);
    log.setMinimumLevel(m_previousLevel);
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(m_sink->mutex);
    return m_sink->lines;
}

// Counts matching lines, not occurrences, over a copy taken under the lock.
int LogCapture::count(const QString& fragment) const {
    int n = 0;
    for (const auto& line : lines())
        if (line.contains(fragment)) ++n;
    return n;
}

} // namespace PTPIPTest
