#pragma once
// The Wi-Fi test panel: one scrolling form that finds a Canon body on the venue's network,
// connects it over PTP/IP, follows every step in a timestamped log, takes a photo and opens the
// Canon diagnose bench (with its raw commands) over the same connection. The panel is its own
// navigation container: the bench is pushed over the form with a back button.
//
// Texts, rules and state are PTPWiFiCameraPresenter's; this widget only draws them and forwards
// the user's actions. Whatever a camera or the network sends is shown as plain text. GUI thread.

#include "KivoPTPUIKit/PTPWiFiCameraPresenter.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace KivoPTPUIKit {

class PTPDiagnoseView;

class PTPWiFiCameraView : public QWidget {
    Q_OBJECT
public:
    using Step = PTPWiFiStep;

    // `manager` null: the shared Canon engine; the address and door come from the standard
    // user defaults.
    explicit PTPWiFiCameraView(KivoPTPKit::CanonCameraManager* manager, QWidget* parent = nullptr);
    PTPWiFiCameraView(KivoPTPKit::CanonCameraManager* manager, PTPWiFiCameraPresenter::Environment environment,
                      QWidget* parent = nullptr);
    ~PTPWiFiCameraView() override;

    PTPWiFiCameraPresenter& presenter() const { return *m_presenter; }

    // The diagnose link: pushes the bench (expert group shown) over the form; back pops it.
    void openDiagnose();
    void closeDiagnose();
    PTPDiagnoseView* diagnoseView() const { return m_bench; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    QWidget* buildForm();
    void restyle();
    void scheduleRefresh();
    void refresh();
    void refreshFoundRows();
    void refreshPreview();
    // The form is on screen: the step log follows the engine only then.
    bool formIsShown() const;

    std::unique_ptr<PTPWiFiCameraPresenter> m_presenter;
    bool m_refreshQueued = false;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_formPage = nullptr;
    QScrollArea* m_formScroll = nullptr;
    QWidget* m_benchPage = nullptr;
    QPointer<PTPDiagnoseView> m_bench;

    QPushButton* m_find = nullptr;
    QProgressBar* m_spinner = nullptr;
    QVBoxLayout* m_foundRows = nullptr;
    QList<KivoPTPKit::DiscoveredWiFiCamera> m_shownFound;
    QString m_shownFoundHost;
    QComboBox* m_door = nullptr;
    QLineEdit* m_host = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_disconnect = nullptr;
    PTPWiFiStepLogView* m_log = nullptr;
    QPushButton* m_takePhoto = nullptr;
    QLabel* m_photoLine = nullptr;
    QLabel* m_preview = nullptr;
    const void* m_previewImage = nullptr;
    QPushButton* m_diagnose = nullptr;
};

} // namespace KivoPTPUIKit
