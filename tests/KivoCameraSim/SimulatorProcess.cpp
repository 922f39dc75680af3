/*
 * Runs the simulator binary as a child process. Starting blocks until the child prints its
 * listening line, whose port is kept for the test; stopping asks first, kills after ten seconds
 * and reports the exit code, and the destructor goes the same way.
 */
#include "SimulatorProcess.h"

#include <QRegularExpression>

namespace KivoTest {

SimulatorProcess::~SimulatorProcess() { stop(); }

bool SimulatorProcess::start(const QStringList& arguments, const QString& logFile) {
    m_process.setStandardErrorFile(logFile);
    m_process.start(QStringLiteral(KIVO_CAMERA_SIM_BINARY),
                    QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(10000)) return false;
    // One read may deliver only part of a line, so the wait repeats until a whole line is
    // buffered; the 20 seconds apply to each wait, not to their sum.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000)) return false;
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const auto match = QRegularExpression(QStringLiteral(" listening on 127\\.0\\.0\\.1:(\\d+)$")).match(line);
    if (!match.hasMatch()) return false;
    m_port = quint16(match.captured(1).toUInt());
    return m_port != 0;
}

int SimulatorProcess::stop() {
    // A child that already ended by itself still gives its own exit code, or -1 after a crash.
    if (m_process.state() == QProcess::NotRunning) return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate();
    if (m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit) return m_process.exitCode();
    m_process.kill();
    m_process.waitForFinished(5000);
    return -1;
}

} // namespace KivoTest
