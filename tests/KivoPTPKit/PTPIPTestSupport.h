#pragma once
// Helpers of the PTP/IP tests: a loopback listener whose connections a test drives as the
// camera (byte for byte, through the same channel class the host uses), the real camera
// packets of tests/realdata, and a log sink that keeps the "ptpip" lines.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Transport/PTPIPChannel.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "TestSupport/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QCoro/QCoroTask>
#include <memory>

namespace Platform { class Clock; }

namespace PTPIPTest {

// Listens on 127.0.0.1 (a free port). accept() hands out the host's connections in order.
class ScriptedCamera {
public:
    explicit ScriptedCamera(Platform::Clock* clock);
    quint16 port() const { return m_server.serverPort(); }
    QCoro::Task<std::shared_ptr<KivoPTPKit::PTPIPChannel>> accept(int timeoutMs = 5000);
    bool hasPendingConnection() const { return m_server.hasPendingConnections(); }

private:
    QTcpServer m_server;
    Platform::Clock* m_clock;
};

// The packets of a realdata .hex item, one per paragraph, in wire order.
QList<QByteArray> realDataPackets(const QString& fileName);
QByteArray hex(const char* text);

// Runs `task` and returns the PTPIPError it fails with (a test failure when it does not).
template <typename T>
KivoPTPKit::PTPIPError errorOf(QCoro::Task<T> task) {
    try {
        KivoTest::runTask(std::move(task));
    } catch (const KivoPTPKit::PTPIPError& e) {
        return e;
    }
    ADD_FAILURE() << "no PTPIPError";
    return KivoPTPKit::PTPIPError::malformed(QStringLiteral("(none)"));
}

// Captures the log lines of one category while alive (and restores the previous sinks).
class LogCapture {
public:
    explicit LogCapture(QString category = QStringLiteral("ptpip"));
    ~LogCapture();
    QStringList lines() const;  // "<level>: <message>"
    int count(const QString& fragment) const;

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
    std::vector<std::shared_ptr<KivoLog::LogSink>> m_previous;
    KivoLog::LogLevel m_previousLevel;
};

} // namespace PTPIPTest
