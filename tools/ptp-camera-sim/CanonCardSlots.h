#pragma once
// The memory cards of a simulated Canon EOS body: two slots, each with or without a card
// (a slot without one has a storage ID whose low half is 0, as Canon bodies report it),
// the shots left on each card for the dialect's AvailableShots, and photos taken on a card
// while no host was listening.
//
// Threads: any thread, like the camera.

#include <QList>
#include <QString>

namespace KivoCameraSim {

class CanonEOSDialect;
class VirtualCamera;

namespace CanonCardSlots {

struct Slot {
    bool hasCard = true;
    quint32 shotsLeft = 500;
};

// Replaces the camera's storages by the two slots and tells the dialect the shots left on
// each card. Cards start empty.
void install(VirtualCamera& camera, CanonEOSDialect& dialect, Slot slot1, Slot slot2);

// The storage ID of a slot as the body reports it.
quint32 storageID(int slot, bool hasCard);

// Photos the photographer takes on the card in `slot` while the link is down: `count` JPEG
// files (each followed by a CR3 with `withRaw`) of `size` bytes in DCIM/100CANON, numbered
// after the files already there; no event announces them. Returns the JPEG handles.
QList<quint32> shootWhileDisconnected(VirtualCamera& camera, int count, int slot = 1, bool withRaw = false,
                                      quint64 size = 200'000);

// The handles of the files in the slot's DCIM/100CANON, by file name.
QList<quint32> filesOnCard(VirtualCamera& camera, int slot = 1);

} // namespace CanonCardSlots

} // namespace KivoCameraSim
