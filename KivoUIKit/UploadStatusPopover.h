#pragma once
// The upload status light's detail panel: the queue's condition in words, the photos that were
// not queued, a blocked upload folder with what to do about it, and the commands that fit
// (start, check the account again, retry failed, show the folder, one extra command of the
// host's). Every command is logged before it goes to the host. A popup window owned by the
// light; GUI thread only.

#include <QFrame>

namespace KivoUIKit {

class UploadStatusLight;

class UploadStatusPopover : public QFrame {
    Q_OBJECT
public:
    explicit UploadStatusPopover(UploadStatusLight* light);

    // Rebuilds the contents from the light's current status.
    void rebuild();
    // Places the panel above the lamp (below when there is no room) and shows it.
    void present();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void logAndCall(const QString& what, const std::function<void()>& call);

    UploadStatusLight* m_light;
};

} // namespace KivoUIKit
