#pragma once
// The Canon diagnose bench: latest photo and counts, settings and memory cards, the engine's
// live session state with Start and Stop, the "Advanced Debug Controls" group, the optional
// "Expert — Raw Commands" group with its transcript, the engine's status line, a shutter and
// the photo and folder buttons. It keeps only view state; everything else is the engine's
// (texts and tables: PTPDiagnosePresenter). GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPUIKit/BenchWidgets.h"
#include "KivoPTPUIKit/LastShotView.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace KivoPTPKit {
class CanonCamera;
class CanonCameraManager;
}

namespace KivoPTPUIKit {

class PulsingDot;

class PTPDiagnoseView : public QWidget {
    Q_OBJECT

public:
    // `manager` null: the shared engine. Only a host that means to offer raw commands passes
    // showsExpertCommands = true.
    explicit PTPDiagnoseView(KivoPTPKit::CanonCameraManager* manager, bool showsExpertCommands, QWidget* parent = nullptr);
    // Over the shared engine that every CanonCamera wraps, without the expert group.
    explicit PTPDiagnoseView(KivoPTPKit::CanonCamera& camera, QWidget* parent = nullptr);
    ~PTPDiagnoseView() override;

    // Opens the list of photos saved in this run over the bench; by default the bench's own
    // saved-photos sheet (a host may present it its own way). Returns the sheet it opened.
    static std::function<QWidget*(QWidget* bench, const QList<QUrl>& photos)>& savedPhotosOpener();

    // The "Photos" button, and a click on the latest photo (the pager, only with an image).
    void openSavedPhotos();
    void openPreviewZoom();
    // The open sheets, null while closed.
    QWidget* savedPhotosSheet() const { return m_savedPhotosSheet; }
    QWidget* previewZoomSheet() const { return m_previewSheet; }
    QLabel* photoBox() const { return m_photo; }
    // The summary row "Size" as shown.
    QString sizeRowText() const;
    QPushButton* photosButton() const { return m_photosButton; }
    PulsingDot* liveDot() const { return m_liveDot; }

    bool showsExpertCommands() const { return m_showsExpertCommands; }
    bool showAdvancedDebug() const { return m_showAdvancedDebug; }
    bool showExpertCommands() const { return m_showExpertCommands; }
    void setShowAdvancedDebug(bool open);
    void setShowExpertCommands(bool open);
    QString expertHandleText() const;
    void setExpertHandleText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildTopRow();
    QWidget* buildEnginePanel();
    QWidget* buildAdvancedGroup();
    QWidget* buildExpertGroup();
    QWidget* buildTranscript();
    QWidget* buildShutter();
    QWidget* buildBottomRow();
    void watchEngine();
    void scheduleRefresh();
    void refresh();
    void refreshCardRows(const QList<KivoPTPKit::CardSlot>& cardSlots);
    void refreshHandleRow();
    void refreshTranscript();
    void pressShutter();
    static QCoro::Task<> shutterTask(QPointer<PTPDiagnoseView> view, QPointer<KivoPTPKit::CanonCameraManager> engine);
    static QCoro::Task<> refreshCardSlotsTask(QPointer<KivoPTPKit::CanonCameraManager> engine);
    static QCoro::Task<> readPhotoSizeTask(QPointer<PTPDiagnoseView> view, QUrl photo);

    QPointer<KivoPTPKit::CanonCameraManager> m_engine;
    const bool m_showsExpertCommands;
    bool m_isCapturing = false;
    bool m_showAdvancedDebug = false;
    bool m_showExpertCommands = false;
    bool m_refreshQueued = false;

    QList<BenchWidgets::StyledText> m_styledTexts;
    QLabel* m_photo = nullptr;
    NewestSavedPhoto m_newestPhoto;
    QUrl m_sizedPhoto;                       // the latest photo whose size is read or being read
    std::optional<QSize> m_photoPixelSize;   // that photo's size from its file's header
    QLabel* m_counts = nullptr;
    QLabel* m_error = nullptr;
    QList<QLabel*> m_summaryValues;
    QVBoxLayout* m_cardRows = nullptr;
    std::optional<QList<KivoPTPKit::CardSlot>> m_shownCardSlots;
    QLabel* m_liveIcon = nullptr;
    PulsingDot* m_liveDot = nullptr;
    QPointer<QWidget> m_savedPhotosSheet;
    QPointer<QWidget> m_previewSheet;
    QLabel* m_liveText = nullptr;
    QLabel* m_liveQueue = nullptr;
    QPushButton* m_advancedHeader = nullptr;
    QPushButton* m_expertHeader = nullptr;
    QScrollArea* m_groups = nullptr;
    QWidget* m_advanced = nullptr;
    QWidget* m_expert = nullptr;
    QPushButton* m_collectButton = nullptr;
    QLabel* m_debugLog = nullptr;
    QPushButton* m_shutter = nullptr;
    QPushButton* m_photosButton = nullptr;
    QLineEdit* m_handleField = nullptr;
    QToolButton* m_handleMenu = nullptr;
    QLabel* m_unparseable = nullptr;
    QList<QPushButton*> m_handleCommands;
    QCheckBox* m_verbose = nullptr;
    QLabel* m_transcriptCount = nullptr;
    QVBoxLayout* m_transcriptRows = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace KivoPTPUIKit
