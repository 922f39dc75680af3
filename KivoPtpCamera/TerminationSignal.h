#pragma once
// Turns SIGTERM into a Qt signal on the GUI thread. The C handler only writes one byte into a
// self-pipe (async-signal-safe); a socket notifier on the GUI thread reads it and emits
// `terminateRequested`, so the orderly quit runs in the event loop, never inside the handler.

#include <QObject>

class QSocketNotifier;

namespace KivoPtpCamera {

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handler once per process; later calls return the same instance.
    static TerminationSignal& install();
    ~TerminationSignal() override;

signals:
    void terminateRequested();

private:
    TerminationSignal();
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace KivoPtpCamera
