#pragma once
// Two views over the login item: LoginItemPanel, a diagnostic panel for whoever tests launch at
// login (raw status with a coloured dot and an explanation, Register / Unregister / Refresh, the
// outcome of the last action word for word, a warning when the running copy is not installed),
// and LoginItemToggle, the one switch of a settings screen with a hint when the user turned the
// entry off. Both hand one line per action to an optional host callback. The panel re-reads the
// status every 2 s while on screen (kit clock) and whenever the application becomes active; the
// toggle when it comes on screen and when the application becomes active. GUI thread only.

#include "KivoUIKit/LoginItem.h"
#include "Platform/CancelToken.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace KivoUIKit {

using LoginItemLog = std::function<void(const QString&)>;

class LoginItemPanel : public QWidget {
    Q_OBJECT
public:
    explicit LoginItemPanel(LoginItemLog onLog = {}, QWidget* parent = nullptr);
    ~LoginItemPanel() override;

    LoginItem::Status status() const { return m_status; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& lastAction() const { return m_lastAction; }
    QPushButton* registerButton() const { return m_register; }
    QPushButton* unregisterButton() const { return m_unregister; }
    QPushButton* refreshButton() const { return m_refresh; }

    void refreshStatus();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void run(const QString& name, const std::function<void()>& operation);
    void render();
    QCoro::Task<> poll(Platform::CancelToken token);

    LoginItemLog m_onLog;
    LoginItem::Status m_status;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastAction;
    QWidget* m_dot = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_register = nullptr;
    QPushButton* m_unregister = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_action = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_errorRow = nullptr;
    QWidget* m_locationWarning = nullptr;
    Platform::CancelToken m_polling = Platform::CancelToken::none();
};

class LoginItemToggle : public QWidget {
    Q_OBJECT
public:
    explicit LoginItemToggle(QString title, LoginItemLog onLog = {}, QWidget* parent = nullptr);

    LoginItem::Status status() const { return m_status; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    QCheckBox* toggle() const { return m_switch; }
    QWidget* approvalHint() const { return m_hint; }

    void refreshStatus();
    // What turning the switch does.
    void apply(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    LoginItemLog m_onLog;
    LoginItem::Status m_status;
    std::optional<QString> m_errorText;
    QCheckBox* m_switch = nullptr;
    QWidget* m_hint = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace KivoUIKit
