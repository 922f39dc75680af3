#pragma once
// A compact control for choosing a folder and showing it in the file manager: a caption, the
// folder's path on one line (shortened in the middle, "—" when none), "Choose…" and "Reveal".
// It stores nothing: the path is read and written through the caller's two functions, as a
// plain path without a trailing slash. GUI thread only.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace KivoUIKit {

class FolderPickerWithReveal : public QWidget {
    Q_OBJECT
public:
    struct PathBinding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };
    // `reveal` shows the folder selected in its parent's window.
    FolderPickerWithReveal(QString label, PathBinding path, std::function<void(const QString&)> reveal,
                           QWidget* parent = nullptr);

    // Re-reads the path (after the bound value changed elsewhere).
    void refresh();
    // What "Choose…" does once the chooser answers: an empty answer (cancelled) changes nothing.
    void chosen(const QString& folder);
    // Replaces the system folder chooser (tests): returns the chosen folder or "" when cancelled.
    std::function<QString(QWidget* parent, const QString& start)> chooser;

    QLabel* pathLabel() const { return m_path; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* revealButton() const { return m_reveal; }
    QString shownPath() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    PathBinding m_binding;
    std::function<void(const QString&)> m_revealAction;
    QLabel* m_path = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_reveal = nullptr;
    QString m_fullText;
};

} // namespace KivoUIKit
