#pragma once
// The Nikon bench: drives a connected Nikon body one raw PTP command per button and shows
// every exchange in the engine's transcript. It sends nothing itself and keeps only view state
// (the typed handle and raw value, the chosen property, the busy flag); everything else is the
// engine's (texts and tables: NikonDiagnosePresenter). GUI thread only.

#include "KivoPTPUIKit/BenchWidgets.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace KivoPTPKit {
class NikonCameraManager;
}

namespace KivoPTPUIKit {

class NikonDiagnoseView : public QWidget {
    Q_OBJECT

public:
    // `manager` null: the shared Nikon engine.
    explicit NikonDiagnoseView(KivoPTPKit::NikonCameraManager* manager, QWidget* parent = nullptr);
    ~NikonDiagnoseView() override;

    // One command at a time: a tap while a command of this bench runs is dropped (false);
    // otherwise the bench is busy until the action's task has ended.
    bool runCommand(std::function<QCoro::Task<>()> action);
    bool busy() const { return m_busy; }

    QString handleText() const;
    void setHandleText(const QString& text);
    quint16 propCode() const { return m_propCode; }
    void setPropCode(quint16 code);
    QString rawValueText() const;
    void setRawValueText(const QString& text);

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildSections();
    QWidget* buildTranscript();
    void addSection(QVBoxLayout* column, int index);
    QWidget* buildPollerRow(QWidget* owner);
    QWidget* buildHandleRow(QWidget* owner);
    void buildProperties(QVBoxLayout* box, QWidget* owner);
    void watchEngine();
    void scheduleRefresh();
    void refresh();
    void refreshChoices();
    void refreshTranscript();
    void holdFocus(bool commandsOff);
    void runSectionCommand(int section, int row);
    void runOnEngine(std::function<QCoro::Task<>(KivoPTPKit::NikonCameraManager&)> operation);
    static QCoro::Task<> awaitCommand(QPointer<NikonDiagnoseView> view, QCoro::Task<> task);

    QPointer<KivoPTPKit::NikonCameraManager> m_engine;
    quint16 m_propCode;
    bool m_busy = false;
    bool m_refreshQueued = false;

    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_debugLog = nullptr;
    QLabel* m_error = nullptr;
    QList<BenchWidgets::StyledText> m_styledTexts;
    QLabel* m_photo = nullptr;
    QWidget* m_sections = nullptr;   // the scrolling column of sections
    QPointer<QWidget> m_heldFocus;   // the row that had the focus when the rows were disabled
    QList<QPushButton*> m_commands;       // every row that only needs a connected, idle bench
    QList<QPushButton*> m_handleCommands; // section 6 rows that also need a handle
    QPushButton* m_pollerSwitch = nullptr;
    QLabel* m_pollerNote = nullptr;
    QLineEdit* m_handleField = nullptr;
    QToolButton* m_knownHandles = nullptr;
    QComboBox* m_propertyPicker = nullptr;
    QWidget* m_choices = nullptr;
    QLabel* m_choicesSentence = nullptr;
    QWidget* m_choiceGrid = nullptr;
    QList<QPushButton*> m_choiceButtons;
    QString m_choicesKey; // what the shown choices were built from
    QLineEdit* m_rawValueField = nullptr;
    QPushButton* m_rawSet = nullptr;
    QLabel* m_transcriptHeading = nullptr;
    QLabel* m_transcriptEmpty = nullptr;
    QScrollArea* m_transcriptScroll = nullptr;
    QVBoxLayout* m_transcriptRows = nullptr;
    QString m_transcriptKey;
    QPushButton* m_copy = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace KivoPTPUIKit
