#pragma once
// kivo-camera-sim as a child process of a test: started with the given arguments on a free
// loopback port, its port read from the first line it prints, its transaction log kept in a
// file, and stopped (SIGTERM, then SIGKILL) when the object goes.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace KivoTest {

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts the program with `arguments` (a free port is asked for) and waits for the line
    // that names the port. False when it did not start or never said where it listens.
    bool start(const QStringList& arguments, const QString& logFile);
    quint16 port() const { return m_port; }
    // Asks the program to stop (SIGTERM) and returns its exit code; -1 when it had to be killed.
    int stop();

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace KivoTest
