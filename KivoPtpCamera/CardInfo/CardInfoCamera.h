#pragma once
// What the card information window needs of a Sony body: whether it is connected and its name,
// whether it is in contents-transfer mode, the two mode changes, and the transfer log that the
// engine writes while it switches. The window, its presenter and the quit step work on this, so
// they are tested over a fake; `forSony` gives the one over the application's Sony model.
// GUI thread only.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace KivoPTPKit { class SonyCamera; }

namespace KivoPtpCamera {

class CardInfoCamera : public QObject {
    Q_OBJECT
public:
    using TransferLogSink = std::function<void(const QString& line)>;

    ~CardInfoCamera() override;

    virtual bool isConnected() const = 0;
    virtual QString cameraName() const = 0;
    virtual bool isInContentsTransfer() const = 0;

    // Switches the body into contents-transfer mode and takes the card census. Never throws:
    // what goes wrong reaches the transfer log. The thumbnail bytes of the newest picture on the
    // card, or none when the census found none (or its reading failed).
    virtual QCoro::Task<std::optional<QByteArray>> reconnectInContentsTransfer() = 0;
    // Switches contents-transfer mode off and reopens the shooting session, waiting a bounded
    // time for the body to come back. Never throws.
    virtual QCoro::Task<> reconnectForShooting() = 0;

    // The process-wide transfer log receiver (none clears it); lines arrive on the GUI thread in
    // the order they were written.
    virtual void setTransferLogSink(TransferLogSink sink) = 0;

    // The adapter over the application's Sony model (which outlives it).
    static std::shared_ptr<CardInfoCamera> forSony(KivoPTPKit::SonyCamera& sony);

signals:
    // Connection, name or transfer mode changed.
    void changed();
};

} // namespace KivoPtpCamera
