#pragma once
// The card information window without widgets: its activity lines (only ever appended, each
// with the time it was appended), the thumbnail of the newest picture on the card, the busy
// flag of a mode change started from the window, which controls are enabled, and the two mode
// changes. Every way out of transfer mode leads back to shooting: the window's button, closing
// the window (CardInfoWindow) and quitting. GUI thread only.

#include "KivoPtpCamera/CardInfo/CardInfoCamera.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>

namespace Platform { class Clock; }

namespace KivoPtpCamera {

class CardInfoPresenter : public QObject {
    Q_OBJECT
public:
    struct Line {
        QUuid id;
        QDateTime time;
        QString text;
    };
    // What the window shows for a state of the camera and the window.
    struct Controls {
        bool connectEnabled = false;
        bool backEnabled = false;
        bool spinnerShown = false;
        bool warningEmphasised = false;   // orange while the body is in transfer mode
    };

    static inline const QString warningText =
        QStringLiteral("Camera can't shoot until you press Back to shooting (or close this window)");
    static inline const QString checkShotText = QStringLiteral("Take a shot to check the camera shoots again.");

    // `clock` stamps the lines; it outlives the presenter.
    CardInfoPresenter(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock, QObject* parent = nullptr);
    ~CardInfoPresenter() override;

    // "Ready. <name> — press Connect in transfer mode." when connected, else "No Sony camera connected.".
    static QString greeting(bool connected, const QString& cameraName);
    static Controls controls(bool busy, bool connected, bool inContentsTransfer);
    // The line's time as "HH:mm:ss" (local time), two spaces, its text.
    static QString rowText(const Line& line);

    const std::shared_ptr<CardInfoCamera>& sony() const { return m_sony; }
    const QList<Line>& lines() const { return m_lines; }
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    bool busy() const { return m_busy; }
    Controls controls() const;

    // The window came on screen: transfer log lines now reach this presenter (and no earlier
    // one), and a window without lines greets.
    void shown();
    // The window left the screen: the transfer log has no receiver.
    void hidden();
    void append(QString text);

    // The two mode changes. Each marks the window busy until the engine call ended; a mode
    // change keeps running when the window goes (the engine call is not abandoned halfway), and
    // then leaves nothing behind.
    QCoro::Task<> connectInTransferMode();
    QCoro::Task<> backToShooting();

signals:
    void lineAppended(const KivoPtpCamera::CardInfoPresenter::Line& line);
    void thumbnailChanged();
    // Busy, connection or transfer mode changed: the controls may have.
    void controlsChanged();

private:
    void setBusy(bool busy);
    static void endBusyAfterQueuedLines(QPointer<CardInfoPresenter> self, std::optional<QString> closingLine);
    void setThumbnail(std::optional<QImage> image);
    static QCoro::Task<> runConnect(QPointer<CardInfoPresenter> self, std::shared_ptr<CardInfoCamera> sony);
    static QCoro::Task<> runBack(QPointer<CardInfoPresenter> self, std::shared_ptr<CardInfoCamera> sony);

    std::shared_ptr<CardInfoCamera> m_sony;
    Platform::Clock& m_clock;
    QList<Line> m_lines;
    std::optional<QImage> m_thumbnail;
    bool m_busy = false;
};

} // namespace KivoPtpCamera
