#pragma once
// What the camera said about itself in its Init_Command_Ack.

#include <QByteArray>
#include <QString>

namespace KivoPTPKit {

struct PTPIPPeer {
    quint32 connectionNumber = 0;  // echoed in Init_Event_Request
    QByteArray cameraGUID;         // 16 bytes
    QString cameraName;

    // The camera GUID as 32 lower-case hex digits (compared with the paired camera's).
    QString cameraID() const;

    friend bool operator==(const PTPIPPeer&, const PTPIPPeer&) = default;
};

} // namespace KivoPTPKit
