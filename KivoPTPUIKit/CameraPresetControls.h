#pragma once
// Four small preset buttons over the model-keyed preset store (one preset per camera model):
// "Save Preset", "Load Preset", "Share…" (the whole store as one bundle file) and "Import…"
// (merge a bundle and, when it holds the connected camera's model, apply that preset at once).
// Messages, sharing and the file choice go through the host presenter when one is installed.
// GUI thread only.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <variant>

class QPushButton;

namespace KivoPTPKit {
class CameraPresetStore;
class PTPCameraManaging;
}

namespace KivoPTPUIKit {

class CameraPresetControls : public QWidget {
    Q_OBJECT
public:
    using ShareCallback = std::function<void(QList<QUrl>)>;
    static QString noPresetTitle() { return QStringLiteral("No preset saved for this camera"); }
    static QString noPresetMessage(const QString& cameraName);
    static QString importTitle() { return QStringLiteral("Import complete"); }

    // `store`: null for the process-wide store.
    CameraPresetControls(KivoPTPKit::PTPCameraManaging* manager, QString exportName, ShareCallback onShare,
                         KivoPTPKit::CameraPresetStore* store = nullptr, QWidget* parent = nullptr);

    // The buttons shown, in order.
    QStringList buttonTitles() const;
    QPushButton* button(const QString& title) const;

    void loadAndApplyPreset();
    void shareExport();
    void startImport();
    // A chosen file, or the error text of a failed choice; reports the result when done.
    QCoro::Task<> handleImportResult(std::variant<QUrl, QString> result);
    // The last import or no-preset text shown by the controls themselves (no host presenter).
    std::optional<QString> ownAlertText() const { return m_ownAlert; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void report(const QString& title, const QString& text);

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    QString m_exportName;
    ShareCallback m_onShare;
    KivoPTPKit::CameraPresetStore& m_store;
    QList<QPushButton*> m_buttons;
    std::optional<QString> m_ownAlert;
};

} // namespace KivoPTPUIKit
