#pragma once
// Wire data of Nikon bodies that the command-layer tests build.

#include "PTPWire/PTPEncoder.h"

#include <QList>
#include <QString>

namespace NikonTestData {

struct DeviceInfoFacts {
    QList<quint16> operations;
    QList<quint16> events = {0x4002};
    QString serial = QStringLiteral("3001234");
    QList<quint16> properties = {0x5007, 0x500D};
    quint16 vendorExtensionVersion = 100;
};

// A DeviceInfo dataset of a "Nikon Corporation" "Z 6" (firmware "V1.10", vendor extension 0x0A).
inline QByteArray deviceInfo(const DeviceInfoFacts& facts)
{
    KivoPTPKit::PTPEncoder e;
    e.writeUInt16(100);
    e.writeUInt32(0x0A);
    e.writeUInt16(facts.vendorExtensionVersion);
    e.writeString({});
    e.writeUInt16(0);
    const QList<QList<quint16>> lists = {facts.operations, facts.events, facts.properties, {0x3801}, {0x3801}};
    for (const auto& list : lists) {
        e.writeUInt32(quint32(list.size()));
        for (quint16 code : list) e.writeUInt16(code);
    }
    for (const QString& text : {QStringLiteral("Nikon Corporation"), QStringLiteral("Z 6"), QStringLiteral("V1.10"), facts.serial})
        e.writeString(text);
    return e.takeData();
}

} // namespace NikonTestData
