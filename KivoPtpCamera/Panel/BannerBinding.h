#pragma once
// Keeps a camera banner fed from the hub: the router's current manager, its saved-photo counts,
// the vendor label and, while Canon is the active vendor, the Canon engine's Wi-Fi pipe symbol.
// The full view and the mini strip both show it. `refreshed` follows every update (also when
// there is no banner), for views that draw more from the same camera. GUI thread only.

#include <QObject>
#include <QPointer>

namespace KivoPTPUIKit { class CameraBannerView; }

namespace KivoPtpCamera {

class CameraSession;

class BannerBinding : public QObject {
    Q_OBJECT
public:
    BannerBinding(CameraSession& session, KivoPTPUIKit::CameraBannerView* banner, QObject* parent);
    void refresh();

signals:
    void refreshed();

private:
    void observeManager();

    CameraSession& m_session;
    QPointer<KivoPTPUIKit::CameraBannerView> m_banner;
    QList<QMetaObject::Connection> m_managerConnections;
};

} // namespace KivoPtpCamera
