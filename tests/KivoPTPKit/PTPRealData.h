#pragma once
// Loading of the captured camera bytes in tests/realdata: USB items hold one bulk container
// (dataset from offset 12); PTP/IP items hold one packet per paragraph, and the dataset is
// the bodies of the Data and End_Data packets from offset 12 of each, in order.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace KivoTest::RealData {

inline QString path(const QString& name) { return QStringLiteral(KIVO_REALDATA_DIR "/") + name; }

inline QList<QByteArray> packets(const QString& name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> out;
    QByteArray current;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            if (!current.isEmpty()) out.append(QByteArray::fromHex(current));
            current.clear();
        } else {
            current += QByteArray(trimmed).replace(' ', "");
        }
    }
    if (!current.isEmpty()) out.append(QByteArray::fromHex(current));
    return out;
}

inline QByteArray bytes(const QString& name)
{
    QByteArray all;
    for (const auto& packet : packets(name)) all += packet;
    return all;
}

inline QByteArray usbDataset(const QString& name) { return bytes(name).mid(12); }

inline QByteArray ptpipDataset(const QString& name)
{
    QByteArray dataset;
    for (const auto& packet : packets(name)) {
        if (packet.size() < 12) continue;
        const auto type = quint8(packet.at(4)) | (quint8(packet.at(5)) << 8);
        if (type == 10 || type == 12) dataset += packet.mid(12);
    }
    return dataset;
}

inline QByteArray dataset(const QString& name)
{
    return name.contains(QLatin1String("-ptpip-")) ? ptpipDataset(name) : usbDataset(name);
}

} // namespace KivoTest::RealData
