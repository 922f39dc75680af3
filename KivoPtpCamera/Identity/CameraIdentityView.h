#pragma once
// The camera identity window's content: the cameras the probe lists, one card each with what
// the bus, the open session and the camera's own DeviceInfo say about it, a probe panel for the
// first Canon (else the first camera), and "Copy All" as plain text. The probe is started while
// the content is on screen and stopped when it leaves. The texts are static functions so they
// can be checked without widgets. GUI thread only.

#include "KivoPtpCamera/Identity/CameraIdentityProbe.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace KivoPtpCamera {

class CameraIdentityView : public QWidget {
    Q_OBJECT
public:
    using Found = CameraIdentityProbe::Found;

    // Takes ownership of `probe`.
    explicit CameraIdentityView(CameraIdentityProbe* probe, QWidget* parent = nullptr);
    ~CameraIdentityView() override;

    // ---- texts ----------------------------------------------------------------------------
    // The eleven-line block of one record, without a final line feed.
    static QString reportBlock(const Found& record);
    // Every block in list order, one empty line between; empty for an empty list.
    static QString copyAllText(const QList<Found>& found);
    // The probe panel's camera: the first Canon, else the first record; -1 for an empty list.
    static qsizetype targetIndex(const QList<Found>& found);
    // The on-screen value rows of a card: (label, value or absent, emphasised).
    struct ValueRow {
        QString label;
        std::optional<QString> value;
        bool emphasised = false;
    };
    static QList<ValueRow> valueRows(const Found& record);
    // Notes that report a refusal or failure are shown in orange.
    static bool isWarningNote(const QString& note);

    void copyAll() const;
    CameraIdentityProbe* probe() const { return m_probe; }

    // ---- what is on screen (for tests) ----------------------------------------------------
    QString countText() const;
    QPushButton* copyAllButton() const { return m_copyAll; }
    bool probePanelShown() const;
    QPushButton* probePanelButton() const { return m_panelButton; }
    QString probePanelCaption() const;
    bool emptyStateShown() const;
    int cardCount() const;
    // The card's re-read button, its note label (null without a note) and its disconnect row.
    QPushButton* cardReReadButton(int card) const;
    QLabel* cardNoteLabel(int card) const;
    bool cardHasDisconnectRow(int card) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Card;
    void rebuild();
    QWidget* makeCard(const Found& record, bool appConnected, Card& card);

    CameraIdentityProbe* m_probe;
    QLabel* m_count = nullptr;
    QPushButton* m_copyAll = nullptr;
    QWidget* m_panel = nullptr;
    QPushButton* m_panelButton = nullptr;
    QLabel* m_panelCaption = nullptr;
    QWidget* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::vector<Card> m_cards;
};

// Opens the "cameraIdentity" window over a new probe, or brings the open one forward.
void openCameraIdentityPanel();
// The same with the probe made by `makeProbe` (called only when a new window is made).
void openCameraIdentityPanel(std::function<CameraIdentityProbe*()> makeProbe);

} // namespace KivoPtpCamera
