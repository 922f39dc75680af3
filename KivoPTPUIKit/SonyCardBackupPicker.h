#pragma once
// The Sony card-backup picker: "Off" or "Card" (the body records where its own Rec. Media
// setting says, so there is one card choice), with the card detail from the slot states and
// up to two rows under the menu: "Recording to" and "Saved to card this session". Reads the
// observable Sony model and calls its card-backup operations. GUI thread only.

#include "KivoPTPUIKit/CardBackupPickerModel.h"

#include <QPointer>

namespace KivoPTPKit {
class SonyCamera;
}

namespace KivoPTPUIKit {

class SonyCardBackupPicker final : public CardBackupPickerModel {
    Q_OBJECT
public:
    static const QString footer;

    explicit SonyCardBackupPicker(KivoPTPKit::SonyCamera& camera, QObject* parent = nullptr);

    QList<CardBackupOption> options() const override;
    QString selectedTitle() const override;
    bool isMarked(const CardBackupOption& option) const override;
    void choose(const CardBackupOption& option) override;
    QString footerText() const override { return footer; }
    QList<CardBackupInfoRow> infoRows() const override;
    void refreshCardSlots() override;

    // The "Card" item's subtitle.
    QString cardDetailText() const;

private:
    bool connected() const;
    QPointer<KivoPTPKit::SonyCamera> m_camera;
};

} // namespace KivoPTPUIKit
