#pragma once
// A host's upload queue at a glance: a status light whose colour and numbers come from the
// queue's status, a tooltip that says it in words and, on a click, a popover with the details
// and commands. The light never talks to the queue: the host hands it a fresh status whenever
// the queue changes and receives commands through the closures. While on screen it asks for a
// fresh status every 5 s (kit clock) and logs when the lamp enters or leaves a problem, the
// upload folder becomes unreadable or readable again, or photos are held for a missing sidecar.
// Switched off with nothing to say, it draws nothing; the lamp fades in and out as it comes and
// goes (kit clock, at once with reduce motion). GUI thread only.

#include "KivoUIKit/UploadStatusModel.h"
#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace KivoUIKit {

class KitAnimatedValue;
class UploadStatusPopover;

class UploadStatusLight : public QWidget {
    Q_OBJECT
public:
    using Status = UploadStatusModel::Status;
    using QueueState = UploadStatusModel::QueueState;
    using Skipped = UploadStatusModel::Skipped;
    using Action = UploadStatusModel::Action;

    // Everything but the status. Absent closures switch their command off (`start` is always
    // offered when the queue is stopped, so a host gives it).
    struct Options {
        QString systemImage = QStringLiteral("arrow.up.circle.fill");
        QString name;
        qreal diameter = 38;
        std::optional<QColor> fill;
        std::optional<QColor> readyTint;
        qint64 sessionCount = 0;
        QString logCategory = QStringLiteral("upload");
        std::function<void()> refresh;
        std::function<void()> start;
        std::function<void()> retryFailed;
        std::function<void()> retryAccount;
        std::optional<QUrl> queueFolder;
        std::optional<Action> extraAction;
        bool calmWhenPaused = false;
        bool failuresApart = false;
        // Shows the upload folder in the file manager, and lists it when probing (tests replace them).
        std::function<void(const QUrl&)> reveal;
        FolderAccessProblem::Lister listFolder = FolderAccessProblem::listFolder;
    };

    UploadStatusLight(Status status, Options options, QWidget* parent = nullptr);
    ~UploadStatusLight() override;

    // The host's new status (the lamp, tooltip and an open popover follow it).
    void setStatus(Status status);
    // A changed number asks the host for a fresh status once.
    void setSessionCount(qint64 count);

    const Status& status() const { return m_status; }
    const Options& options() const { return m_options; }
    UploadStatusModel model() const;
    StatusLight* lamp() const { return m_lamp; }
    bool isQuiet() const;
    // The lamp's opacity now: 0 while quiet, 1 while shown, between the two while fading.
    double lampOpacity() const;

    // What pressing the lamp does: opens the popover (not while quiet).
    void openDetail();
    bool showsDetail() const;
    void closeDetail();
    UploadStatusPopover* popover() const { return m_popover; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply();
    void applyLampOpacity();
    void callRefresh();
    QCoro::Task<> poll(Platform::CancelToken token);

    Status m_status;
    Options m_options;
    StatusLight* m_lamp = nullptr;
    KitAnimatedValue* m_lampOpacity = nullptr;
    QPointer<UploadStatusPopover> m_popover;
    UploadStatusChangeLog m_changes;
    bool m_onScreen = false;
    Platform::CancelToken m_polling = Platform::CancelToken::none();
};

} // namespace KivoUIKit
