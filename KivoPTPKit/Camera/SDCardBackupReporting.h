#pragma once
// What a camera model tells of its card backup, for the memory-card badge and the status gate:
// the connection, the card slots as last read, the card-backup choice ("off", "card1", "card2")
// and whether that choice names one slot or lets the camera record to whichever card it has.
// Implemented by the observable camera models; a screen finds it with dynamic_cast on the
// camera it shows. GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"

#include <QList>
#include <QString>
#include <functional>

class QObject;

namespace KivoPTPKit {

class SDCardBackupReporting {
public:
    virtual ~SDCardBackupReporting();

    virtual PTPConnectionState connectionState() const = 0;
    virtual QList<CardSlot> cardSlots() const = 0;
    virtual QString cardBackupSlot() const = 0;
    virtual bool backupIsSlotSpecific() const = 0;
    // Calls `handler` after every change of the values above, for as long as `context` lives.
    virtual void observeCardBackup(QObject* context, std::function<void()> handler) const = 0;
};

} // namespace KivoPTPKit
