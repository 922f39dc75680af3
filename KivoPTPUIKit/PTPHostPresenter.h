#pragma once
// The host presenter: the service through which a host application takes over the dialogs,
// share menus, file choosers and secondary windows that the camera screens open. A host installs
// one presenter for a widget subtree (setPtpHostPresenter); a screen that finds one routes the
// presentation through it, one that finds none presents by itself with the same texts.
//
// All six operations are called on the GUI thread and return at once; results come back through
// the completions, which the host calls on the GUI thread, at most once. A host that cannot
// present may never call a completion: the screens keep no pending state for it.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace KivoPTPUIKit {

class PTPHostPresenting {
public:
    virtual ~PTPHostPresenting();

    // Offers the files to the user (share).
    virtual void share(QList<QUrl> urls) = 0;
    // Shows a title and a text until the user dismisses them; the screen does not wait.
    virtual void message(QString title, QString message) = 0;
    // A text-entry dialog: the completion gets the entered text, or none on cancel.
    virtual void prompt(QString title, QString message, QString initialText, QString actionTitle,
                        std::function<void(std::optional<QString>)> completion) = 0;
    // A confirmation: the completion gets true only when the user chose the action.
    virtual void confirm(QString title, QString message, QString actionTitle, bool destructive,
                         std::function<void(bool)> completion) = 0;
    // Lets the user choose one existing file whose type is one of `mimeTypes`
    // (e.g. "application/json"); the completion gets the file, or none on cancel.
    virtual void importFiles(QStringList mimeTypes, std::function<void(std::optional<QUrl>)> completion) = 0;
    // Shows `content` in a host window of its own titled `title`; the presenter owns the content
    // from now on (and deletes it when it does not show it).
    virtual void screen(QString title, std::unique_ptr<QWidget> content) = 0;
};

// Environment: the presenter for `widget` and its subtree; nullptr installs "none" explicitly,
// which restores the screens' own presentations for that subtree. The presenter must outlive
// the widgets it is installed on.
void setPtpHostPresenter(QWidget* widget, PTPHostPresenting* presenter);
// The nearest presenter above (and including) `widget`, or nullptr.
PTPHostPresenting* ptpHostPresenter(const QWidget* widget);

} // namespace KivoPTPUIKit
