#pragma once
// One event of a Nikon GetEvent (0x90C7) or GetEventEx (0x941C) reply, and the readers that
// turn a reply into records. The readers never fail: a short or damaged reply gives fewer
// records and, when the header promised more, one error line under "nikon.event".

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct NikonEvent {
    quint16 code = 0;
    quint32 param = 0;            // first parameter; 0 when the record carried none
    QList<quint32> extraParams;   // parameters after the first (GetEventEx only)

    NikonEvent() = default;
    NikonEvent(quint16 code, quint32 param, QList<quint32> extraParams = {})
        : code(code), param(param), extraParams(std::move(extraParams))
    {
    }

    // GetEvent: u16 count, then count × (u16 code, u32 parameter). Runs on every poll, so
    // the list is sized once, by the records the bytes can hold (never by the header).
    static QList<NikonEvent> parseAll(const QByteArray& data);
    // GetEventEx: u16 count, then per record u16 code, u16 n, n × u32; a record whose
    // parameters run past the end keeps those that fit.
    static QList<NikonEvent> parseAllEx(const QByteArray& data);

    // The object an event announces: ObjectAdded and PreviewImageAdded carry it; the SDRAM
    // image (0xC101) carries it or 0, which means the SDRAM handle 0xFFFF0001.
    std::optional<quint32> objectHandle() const;
    // CaptureComplete (0x400D) or CaptureCompleteRecInSdram (0xC102).
    bool isCaptureComplete() const;
    // The event case's name, a speedlight event's name, or "0x%04X".
    QString name() const;
    // "0xC101 objectAddedInSDRAM(0x00000000)"
    QString summary() const;

    friend bool operator==(const NikonEvent&, const NikonEvent&) = default;
};

} // namespace KivoPTPKit
