#pragma once
// The card-backup picker as every make shows it: the "SD Card Backup" row with a pull-down menu
// of the model's choices (each with its one-line detail), the model's extra rows, and, with a
// container, its own section with the model's footer. Each time the row is shown it asks the
// model to re-read the card slots. Draws any CardBackupPickerModel. With its container it takes
// `style`, and later the view style of wherever it stands whenever that changes. GUI thread only.

#include "KivoPTPUIKit/CardBackupPickerModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace KivoPTPUIKit {

struct PTPViewStyle;

class CardBackupPickerView : public QWidget {
    Q_OBJECT
public:
    static QString rowTitle() { return QStringLiteral("SD Card Backup"); }

    // `model` is not owned; the view follows it while it lives.
    CardBackupPickerView(CardBackupPickerModel* model, bool showsContainer, const PTPViewStyle& style,
                         QWidget* parent = nullptr);

    CardBackupPickerModel* model() const { return m_model; }
    QToolButton* menuButton() const { return m_button; }
    QMenu* menu() const { return m_menu; }
    // The footer under the row (container only), or null.
    QLabel* footer() const { return m_footer; }
    QList<CardBackupInfoRow> shownInfoRows() const;
    // Runs the item of `value` as a click in the menu would (tests, keyboard users).
    void choose(const QString& value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void restoreMarks();

    QPointer<CardBackupPickerModel> m_model;
    QToolButton* m_button = nullptr;
    QMenu* m_menu = nullptr;
    QVBoxLayout* m_infoRows = nullptr;
    QList<QWidget*> m_infoWidgets;
    QList<CardBackupInfoRow> m_shownInfo;
    QLabel* m_footer = nullptr;
};

} // namespace KivoPTPUIKit
