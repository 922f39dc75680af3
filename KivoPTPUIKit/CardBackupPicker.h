#pragma once
// The Canon card-backup picker model: "Off" and one item per card slot (Card 1, Card 2), each
// with a one-line detail of the card in it. Choosing a card publishes the choice on the camera
// model and then applies the camera's capture destination (the camera also records to that
// card). The option rules are pure statics; the model reads the observable Canon camera.
// GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CardBackupPickerModel.h"

#include <QPointer>

namespace KivoPTPKit { class CanonCamera; }

namespace KivoPTPUIKit {

class CardBackupPicker : public CardBackupPickerModel {
    Q_OBJECT
public:
    static QString footer();
    static QList<CardBackupOption> options(bool connected, const QList<KivoPTPKit::CardSlot>& cardSlotList);
    static QString slotDetailText(int slot, bool connected, const QList<KivoPTPKit::CardSlot>& cardSlotList);
    // The title of the option whose value is `key`; "Off" when none has it.
    static QString selectedTitle(const QList<CardBackupOption>& options, const QString& key);

    CardBackupPicker(KivoPTPKit::CanonCamera& camera, QObject* parent = nullptr);

    QList<CardBackupOption> options() const override;
    QString selectedTitle() const override;
    bool isMarked(const CardBackupOption& option) const override;
    // An unmarked item: publishes its key, then applies the capture destination in a task that
    // runs on when the picker goes. The marked item does nothing.
    void choose(const CardBackupOption& option) override;
    QString footerText() const override { return footer(); }
    void refreshCardSlots() override;

private:
    QPointer<KivoPTPKit::CanonCamera> m_camera;
};

// The Canon model's pieces for the screens, with this picker as its card-backup picker (the
// engine library cannot make screen objects; whoever routes the Canon engine registers these).
KivoPTPKit::VendorPieces canonScreenPieces(KivoPTPKit::CanonCamera& camera);

} // namespace KivoPTPUIKit
