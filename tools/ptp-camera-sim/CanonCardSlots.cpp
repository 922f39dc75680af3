/*
 * Lays out two card slots as storages of a VirtualCamera and fills them with folders and photos.
 * install replaces the storages, so it comes before any photo is added; the folders are made
 * later, on first use. The photos live in the camera's object list alone, so numbering and
 * listings are worked out from it at each call.
 */
#include "tools/ptp-camera-sim/CanonCardSlots.h"

#include "tools/ptp-camera-sim/CanonEOSDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QMap>
#include <QRegularExpression>

namespace KivoCameraSim::CanonCardSlots {

namespace {

constexpr quint16 formatCr3 = 0xB108;

quint32 findOrMakeFolder(VirtualCamera& camera, quint32 storage, quint32 parent, const QString& name)
{
    // A parent of 0 stands for the card's root: a new folder there stores 0, while PTP handle
    // queries use 0xFFFFFFFF to ask for root objects.
    for (quint32 h : camera.objectHandles(storage, Code::formatAssociation, parent == 0 ? 0xFFFFFFFF : parent))
        if (const auto o = camera.object(h); o && o->filename == name) return h;
    SimObject folder;
    folder.storageID = storage;
    folder.format = Code::formatAssociation;
    folder.parent = parent;
    folder.filename = name;
    return camera.addObject(folder);
}

// Makes DCIM and 100CANON when they are absent, so even listing an empty card adds both folders.
// The storage ID is the one with a card, whatever install was given.
quint32 cardFolder(VirtualCamera& camera, int slot)
{
    const quint32 storage = storageID(slot, true);
    return findOrMakeFolder(camera, storage, findOrMakeFolder(camera, storage, 0, QStringLiteral("DCIM")),
                            QStringLiteral("100CANON"));
}

} // namespace

quint32 storageID(int slot, bool hasCard)
{
    // Slot number in the high half, card presence in the low half: slot 2 gives 0x00020001 with a
    // card and 0x00020000 without.
    return (quint32(slot) << 16) | (hasCard ? 1u : 0u);
}

void install(VirtualCamera& camera, CanonEOSDialect& dialect, Slot slot1, Slot slot2)
{
    for (const SimStorage& s : camera.storages()) camera.removeStorage(s.storageID);
    QMap<int, quint32> shots;
    const Slot bySlot[] = {slot1, slot2};
    for (int n = 1; n <= 2; ++n) {
        const Slot& slot = bySlot[n - 1];
        SimStorage storage;
        storage.storageID = storageID(n, slot.hasCard);
        storage.description = QStringLiteral("SD%1").arg(n);
        storage.freeSpaceInImages = slot.shotsLeft;
        camera.addStorage(storage);
        // A slot without a card is left out of the map rather than entered with 0 shots.
        if (slot.hasCard) shots.insert(n, slot.shotsLeft);
    }
    dialect.setCardShots(shots);
}

QList<quint32> filesOnCard(VirtualCamera& camera, int slot)
{
    // QMap sorts by key, so values() comes out in file-name order; of two files with the same
    // name, the later handle wins.
    QMap<QString, quint32> byName;
    for (quint32 h : camera.objectHandles(storageID(slot, true), 0, cardFolder(camera, slot)))
        if (const auto o = camera.object(h); o && !o->isFolder()) byName.insert(o->filename, h);
    return byName.values();
}

QList<quint32> shootWhileDisconnected(VirtualCamera& camera, int count, int slot, bool withRaw, quint64 size)
{
    const quint32 folder = cardFolder(camera, slot);
    // Numbering goes on from the highest number in the folder, whatever the extension: after
    // IMG_0007.CR3 the next shot is 8, and in an empty folder it is 1.
    int number = 0;
    static const QRegularExpression numbered(QStringLiteral("^IMG_(\\d{4})\\."));
    for (quint32 h : camera.objectHandles(storageID(slot, true), 0, folder))
        if (const auto o = camera.object(h))
            if (const auto m = numbered.match(o->filename); m.hasMatch()) number = std::max(number, m.captured(1).toInt());
    QList<quint32> jpegs;
    for (int i = 0; i < count; ++i) {
        ++number;
        for (bool raw : {false, true}) {
            if (raw && !withRaw) continue;
            SimObject o;
            o.storageID = storageID(slot, true);
            o.parent = folder;
            o.format = raw ? formatCr3 : Code::formatJpeg;
            o.filename = QStringLiteral("IMG_%1.%2").arg(number, 4, 10, QLatin1Char('0')).arg(raw ? QStringLiteral("CR3") : QStringLiteral("JPG"));
            o.captureDate = QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC).addSecs(number);
            // JPEG and CR3 of one shot share number and date but not seed: shot 3 uses 6 and 7.
            const quint32 seed = quint32(number) * 2 + (raw ? 1 : 0);
            o.content = raw ? ObjectContent::raw(size, seed, {QStringLiteral("CR3"), camera.identity().model, o.captureDate})
                            : ObjectContent::jpeg(size, seed, o.captureDate);
            const quint32 handle = camera.addObject(std::move(o));
            if (!raw) jpegs << handle;
        }
    }
    return jpegs;
}

} // namespace KivoCameraSim::CanonCardSlots
