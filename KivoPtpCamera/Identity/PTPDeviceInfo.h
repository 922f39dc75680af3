#pragma once
// The identity window's own reader of the PTP DeviceInfo dataset (the reply to GetDeviceInfo,
// 0x1001): the four identity strings and two code lists, or nothing when the bytes do not hold
// a complete dataset up to the end of SerialNumber. Pure: logs nothing and never throws.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPtpCamera {

struct PTPDeviceInfo {
    QString manufacturer;
    QString model;
    QString deviceVersion;
    QString serialNumber;                      // may be empty
    QList<quint16> operationsSupported;        // dataset order, duplicates kept
    QList<quint16> devicePropertiesSupported;  // dataset order, duplicates kept

    // `data` starts with the dataset's first byte (no container header). Bytes after
    // SerialNumber are never looked at.
    static std::optional<PTPDeviceInfo> fromData(const QByteArray& data);
};

} // namespace KivoPtpCamera
