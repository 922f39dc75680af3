#pragma once
// The last section of the Preferences tab: how much the logger writes ("Log Level", stored in
// "prefLogLevel"), how much room the log files take, opening the log window, sharing and
// revealing the log, and deleting this app's log files after a confirmation. GUI thread only;
// emptying the file sink waits for its writer and therefore runs on the thread pool.

#include <QCoro/QCoroTask>
#include <QGroupBox>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
namespace KivoLog { class RotatingFileLogSink; }
namespace KivoPTPUIKit { class PTPHostPresenting; }
namespace Platform { class UserDefaults; }

namespace KivoPtpCamera {

class DiagnosticLogsSection : public QGroupBox {
    Q_OBJECT
public:
    static inline const QString keyLogLevel = QStringLiteral("prefLogLevel");

    DiagnosticLogsSection(Platform::UserDefaults& defaults, KivoPTPUIKit::PTPHostPresenting& presenter,
                          QWidget* parent = nullptr);

    // Opens the "log" window with the viewer on the current log, or brings it forward.
    static void openLogWindow();

    // The picker's choice: stores it, sets the logger's level and notes the change in the log.
    void setLogLevel(int raw);
    void refreshTotalSize();
    void revealLog();
    void confirmDeleteLogs();
    // What a confirmed delete does; resolves once the fresh log is measured.
    QCoro::Task<> deleteLogs();

    // Reveals files in the file manager; tests replace it.
    std::function<void(const QList<QUrl>&)> reveal;

    QComboBox* levelPicker() const { return m_level; }
    QLabel* totalSizeLabel() const { return m_totalSize; }
    QPushButton* showButton() const { return m_show; }
    QPushButton* shareButton() const { return m_share; }
    QPushButton* revealButton() const { return m_reveal; }
    QPushButton* deleteButton() const { return m_delete; }
    // Why the log file cannot be written; hidden while it can.
    QLabel* logProblemLabel() const { return m_logProblem; }
    // Why the settings file is not used; hidden while it is.
    QLabel* settingsProblemLabel() const { return m_settingsProblem; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateButtons();
    QStringList logFiles() const;

    Platform::UserDefaults& m_defaults;
    KivoPTPUIKit::PTPHostPresenting& m_presenter;
    QComboBox* m_level = nullptr;
    QLabel* m_totalSize = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_share = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_settingsProblem = nullptr;
    QLabel* m_logProblem = nullptr;
};

} // namespace KivoPtpCamera
