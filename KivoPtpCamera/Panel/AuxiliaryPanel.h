#pragma once
// The keyed auxiliary windows that open beside the host panel (benches, the log, the identity
// and card windows, screens the camera screens hand over, the presenter's dialogs in window
// form). At most one window per key: asking for an open key brings that window forward and
// drops the new request. A new window's top-left corner sits 40 px right of and below the host
// panel's (centred without a panel), kept inside the primary screen's available area;
// resizable windows reopen at the frame saved under "AuxPanel." + key. Tool windows that stay on
// top. GUI thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace KivoPtpCamera {

class AuxiliaryPanel : public QObject {
    Q_OBJECT
public:
    // Opens the window for `key` or brings the open one forward. `content` is built only when a
    // new window is made. A fixed-size window takes the content's fitting height. `onClose` runs
    // once after the window closed.
    static void open(const QString& key, const QString& title, QSize contentSize, std::optional<QSize> minimumSize,
                     bool resizable, std::function<QWidget*()> content, std::function<void()> onClose = {});
    // The top-left corner for a new window of that size.
    static QPoint initialOrigin(QSize contentSize);
    // The window open under `key`, or nullptr.
    static QWidget* window(const QString& key);
    // Closes the window under `key`, when there is one.
    static void close(const QString& key);
    static QStringList openKeys();

    // Keeps a window opened from the host panel in front of it: the window is made transient for
    // the panel's window, so a click on the panel (or its raising) never hides it, follows the
    // panel when it is built anew, and hands the keyboard focus back to the panel when it closes
    // while it has the focus. Every auxiliary window is kept so; other openers call this before
    // showing their window.
    static void keepAboveHost(QWidget* window);
    // The host panel's window was built anew: every kept window follows it.
    static void hostPanelChanged();
    // After the panel was raised: the kept windows go back on top of it.
    static void raiseAboveHost();

    QString key() const { return m_key; }
    QWidget* panel() const { return m_panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AuxiliaryPanel(QString key) : m_key(std::move(key)) {}
    static QHash<QString, AuxiliaryPanel*>& registry();
    void windowWillClose();
    void saveFrame();

    QString m_key;
    QPointer<QWidget> m_panel;
    std::function<void()> m_onClose;
    bool m_resizable = true;
};

} // namespace KivoPtpCamera
