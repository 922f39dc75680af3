#pragma once
// The application's host presenter: the camera screens' messages, prompts and confirmations
// appear as sheets on the host panel (window-modal dialogs over it), or as keyed auxiliary
// windows when "prefDialogsAsSheets" holds false or there is no host panel; files to share are
// shown selected in the file manager (Linux has no share picker); imports use a non-modal file
// chooser limited to the given types; screens open in an auxiliary window keyed "screen." +
// title. Completions run on the GUI thread, at most once. GUI thread only.

#include "KivoPTPUIKit/PTPHostPresenter.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <QDialog>

namespace Platform { class UserDefaults; }

namespace KivoPtpCamera {

class PanelHostPresenter : public QObject, public KivoPTPUIKit::PTPHostPresenting {
    Q_OBJECT
public:
    static inline const QString keyDialogsAsSheets = QStringLiteral("prefDialogsAsSheets");

    explicit PanelHostPresenter(Platform::UserDefaults& defaults, QObject* parent = nullptr);
    static PanelHostPresenter& shared();

    void share(QList<QUrl> urls) override;
    void message(QString title, QString message) override;
    void prompt(QString title, QString message, QString initialText, QString actionTitle,
                std::function<void(std::optional<QString>)> completion) override;
    void confirm(QString title, QString message, QString actionTitle, bool destructive,
                 std::function<void(bool)> completion) override;
    void importFiles(QStringList mimeTypes, std::function<void(std::optional<QUrl>)> completion) override;
    void screen(QString title, std::unique_ptr<QWidget> content) override;

    // Shows `content` as a sheet under `key`; false when a window must be used instead.
    bool presentSheet(const QString& key, int width, QWidget* content);
    void endSheet(const QString& key);
    QDialog* openSheet(const QString& key) const { return m_openSheets.value(key); }
    // How files are shown for sharing (the file manager); tests replace it.
    std::function<void(const QList<QUrl>&)> showFiles;

private:
    bool prefersSheets() const;

    Platform::UserDefaults& m_defaults;
    QHash<QString, QPointer<QDialog>> m_openSheets;
};

} // namespace KivoPtpCamera
