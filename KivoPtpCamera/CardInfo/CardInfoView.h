#pragma once
// The card information window's content: "Connect in transfer mode" and "Back to shooting"
// with a spinner while a mode change runs, the warning that the camera can't shoot meanwhile
// (orange while the body is in transfer mode), the thumbnail of the newest picture on the card
// and the activity log, which keeps its last line in view. A thin widget over
// CardInfoPresenter. GUI thread only.

#include "KivoPtpCamera/CardInfo/CardInfoPresenter.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace KivoPtpCamera {

class CardInfoView : public QWidget {
    Q_OBJECT
public:
    using Line = CardInfoPresenter::Line;

    // `clock` stamps the lines; it outlives the view.
    CardInfoView(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock, QWidget* parent = nullptr);
    ~CardInfoView() override;

    CardInfoPresenter& presenter() const { return *m_presenter; }

    // ---- what is on screen (for tests) ----------------------------------------------------
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* backButton() const { return m_back; }
    bool spinnerShown() const;
    QLabel* warningLabel() const { return m_warning; }
    bool warningIsOrange() const;
    bool thumbnailShown() const;
    QPlainTextEdit* log() const { return m_log; }
    bool lastLineInView() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Return presses "Connect in transfer mode" while it is enabled.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshControls();
    void refreshThumbnail();
    void addRow(const Line& line);
    void scrollToNewest();

    CardInfoPresenter* m_presenter;
    QPushButton* m_connect = nullptr;
    QPushButton* m_back = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_warningIcon = nullptr;
    QLabel* m_thumbnail = nullptr;
    QPlainTextEdit* m_log = nullptr;
    bool m_followNewest = false;
};

} // namespace KivoPtpCamera
