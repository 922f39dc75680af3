#pragma once
// One make's card-backup picker: the choices it offers, which one is marked, what choosing one
// does and the rows it adds under its menu. The shared picker view draws any of them the same
// way (the "SD Card Backup" row, its menu, the optional form with footer) and asks the model to
// refresh the card slots each time the row is shown. A model keeps no state of its own: it
// reads its camera model and calls its operations. GUI thread only.
//
// Each routed make hands out its model through VendorPieces::makeCardBackupPicker, so the
// settings screen never looks at the camera's class.

#include <QList>
#include <QObject>
#include <QString>

namespace KivoPTPUIKit {

struct CardBackupOption {
    QString value;      // the choice key ("off", "card1", "card2"); the menu item's identity
    QString title;
    QString subtitle;
    bool enabled = false;
    bool operator==(const CardBackupOption&) const = default;
};

// A labelled value shown under the picker's row (e.g. "Recording to" / "Memory card A").
struct CardBackupInfoRow {
    QString label;
    QString value;
    bool operator==(const CardBackupInfoRow&) const = default;
};

class CardBackupPickerModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CardBackupPickerModel() override;

    virtual QList<CardBackupOption> options() const = 0;
    // The menu's label: the title of the current choice.
    virtual QString selectedTitle() const = 0;
    // Whether the option's item carries the check mark.
    virtual bool isMarked(const CardBackupOption& option) const = 0;
    // The user chose `option`'s item (marked or not): the make's selection rule decides whether
    // that does anything.
    virtual void choose(const CardBackupOption& option) = 0;
    virtual QString footerText() const = 0;
    // Rows under the picker's row, in order; empty for most makes.
    virtual QList<CardBackupInfoRow> infoRows() const { return {}; }
    // Called each time the row is shown: re-reads the card slots when a camera is connected
    // (asynchronous; the model cancels its work when it is destroyed).
    virtual void refreshCardSlots() = 0;

signals:
    // Anything options(), selectedTitle(), isMarked() or infoRows() read has changed.
    void changed();
};

} // namespace KivoPTPUIKit
