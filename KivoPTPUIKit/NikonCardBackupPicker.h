#pragma once
// The Nikon card-backup picker: "Off" or "Card". A Nikon body decides with its own Primary
// Slot setting which card takes a shot, so the picker offers no slot of its own; a stored
// "card2" counts as "Card" too. It reads the Nikon camera model and calls its operations.
// GUI thread only.

#include "KivoPTPUIKit/CardBackupPickerModel.h"

#include "Platform/CancelToken.h"

#include <QPointer>

namespace KivoPTPKit {
class NikonCamera;
}

namespace KivoPTPUIKit {

class NikonCardBackupPicker final : public CardBackupPickerModel {
    Q_OBJECT
public:
    static const QString footerTextValue;

    explicit NikonCardBackupPicker(KivoPTPKit::NikonCamera& camera, QObject* parent = nullptr);
    ~NikonCardBackupPicker() override;

    QList<CardBackupOption> options() const override;
    QString selectedTitle() const override;
    bool isMarked(const CardBackupOption& option) const override;
    void choose(const CardBackupOption& option) override;
    QString footerText() const override { return footerTextValue; }
    void refreshCardSlots() override;

    // The "Card" item's second line.
    QString cardDetailText() const;

private:
    bool isConnected() const;
    bool backupChosen() const;

    QPointer<KivoPTPKit::NikonCamera> m_camera;
    Platform::CancelToken m_token;
};

} // namespace KivoPTPUIKit
