#pragma once
// The presenter's three dialog contents: a message with "OK", a confirmation with "Cancel"
// (Escape) and the action (Return; red when destructive), and a text prompt with a "Name" field,
// "Cancel" (Escape) and the action (Return), disabled while the trimmed text is empty. The title
// is shown inside the view only when one is given (sheets); a window shows it in its title bar.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace KivoPtpCamera {

class MessagePanelView : public QWidget {
    Q_OBJECT
public:
    MessagePanelView(QString title, QString message, std::function<void()> onDismiss, QWidget* parent = nullptr);
    QPushButton* okButton() const { return m_ok; }

private:
    QPushButton* m_ok = nullptr;
};

class ConfirmPanelView : public QWidget {
    Q_OBJECT
public:
    ConfirmPanelView(std::optional<QString> title, QString message, QString confirmTitle, bool isDestructive,
                     std::function<void(bool)> onFinish, QWidget* parent = nullptr);
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
};

class TextPromptPanelView : public QWidget {
    Q_OBJECT
public:
    TextPromptPanelView(std::optional<QString> title, QString message, QString defaultValue, QString confirmTitle,
                        std::function<void(std::optional<QString>)> onFinish, QWidget* parent = nullptr);
    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmed(const QString& text);

    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void submit();

    std::function<void(std::optional<QString>)> m_onFinish;
    QLineEdit* m_field = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace KivoPtpCamera
