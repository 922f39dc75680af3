#pragma once
// The one-line connection banner of the host panel: a status dot, a status line naming the
// camera and what it does, and the "downloaded / total" counter. The texts and the dot colour
// come from `content()` (pure); the widget observes the camera's connection state, name and
// downloading flag and redraws; the host sets the counts and labels with setInputs(). GUI thread.

#include "KivoPTPKit/Camera/PTPConnectionState.h"

#include <QPointer>
#include <QString>
#include <QLabel>
#include <QWidget>
#include <optional>

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

class ElidedLabel;
class StatusDot;

class CameraBannerView : public QWidget {
    Q_OBJECT
public:
    enum class Dot { blue, green, yellow, red };
    struct Content {
        Dot dot;
        QString statusLine;      // shown verbatim
        bool showsPipeSymbol;    // the pipe symbol follows the line (connected only)
        QString counter;         // "<downloaded> / <total>", plain decimal digits
        friend bool operator==(const Content&, const Content&) = default;
    };

    static Content content(const KivoPTPKit::PTPConnectionState& state, const QString& cameraName,
                           bool isDownloading, qint64 downloadedCount, qint64 totalCount,
                           const std::optional<QString>& vendorLabel, const std::optional<QString>& pipeSymbol,
                           const std::optional<QString>& saveTrouble = std::nullopt);
    static QColor color(Dot dot);
    // The operator's text of the camera's save backlog ("Not saving — disk full · 2 photos
    // waiting"), else why the body refuses shots ("In transfer mode — shots refused"); none
    // while every photo is saved and the body can shoot.
    static std::optional<QString> saveTrouble(const KivoPTPKit::PTPCameraManaging* manager);

    CameraBannerView(KivoPTPKit::PTPCameraManaging* manager, qint64 downloadedCount, qint64 totalCount,
                     std::optional<QString> vendorLabel, std::optional<QString> pipeSymbol,
                     QWidget* parent = nullptr);

    void setInputs(KivoPTPKit::PTPCameraManaging* manager, qint64 downloadedCount, qint64 totalCount,
                   std::optional<QString> vendorLabel, std::optional<QString> pipeSymbol);

    // What is on screen now (for tests and reviews).
    Content currentContent() const { return m_shown; }
    QString statusText() const;
    QString shownStatusText() const; // as drawn at the banner's width
    QString counterText() const;
    QColor dotColor() const;
    bool showsPipeSymbol() const;

private:
    void observe(KivoPTPKit::PTPCameraManaging* manager);
    void refresh();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    qint64 m_downloaded = 0;
    qint64 m_total = 0;
    std::optional<QString> m_vendorLabel;
    std::optional<QString> m_pipeSymbol;
    Content m_shown{Dot::red, {}, false, {}};
    StatusDot* m_dot = nullptr;
    ElidedLabel* m_status = nullptr;
    QLabel* m_counter = nullptr;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace KivoPTPUIKit
