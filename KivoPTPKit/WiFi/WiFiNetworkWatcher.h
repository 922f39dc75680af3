#pragma once
// Which Wi-Fi network this computer is on: whether its network path runs over Wi-Fi and the
// network's name. It listens to a path source and, on every change that matters, reads the SSID,
// keeps both values and hands them to `onChange`. GUI thread; the Canon engine owns one for its
// whole life.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class WiFiPathSource;

class WiFiNetworkWatcher : public QObject {
    Q_OBJECT
public:
    // A null source watches nothing (start, stop and refresh do nothing).
    explicit WiFiNetworkWatcher(std::shared_ptr<WiFiPathSource> source, QObject* parent = nullptr);
    ~WiFiNetworkWatcher() override;

    // Starts watching once; a second call does nothing.
    void start();
    void stop();
    // Reads the SSID again and delivers it with the current flag, even when nothing changed.
    void refresh();

    std::optional<QString> ssid() const { return m_ssid; }
    bool isOnWiFi() const { return m_isOnWiFi; }
    // The owner's callback: (SSID or none, on Wi-Fi). Set before start().
    std::function<void(std::optional<QString>, bool)> onChange;

private:
    static QCoro::Task<> update(QPointer<WiFiNetworkWatcher> self, bool onWiFi, bool force);

    std::shared_ptr<WiFiPathSource> m_source;
    std::optional<QString> m_ssid;
    bool m_isOnWiFi = false;
    bool m_started = false;
};

} // namespace KivoPTPKit
