/*
 * Turns path reports into the pair of network name and on-Wi-Fi flag that the owner sees. A
 * pathChanged signal and a call to refresh() both end in update(), a coroutine that waits for the
 * name, compares it with the kept pair, stores the new one and then calls onChange. Only refresh()
 * forces delivery of an unchanged pair.
 */
#include "KivoPTPKit/WiFi/WiFiNetworkWatcher.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"

#include <QPointer>

namespace KivoPTPKit {

WiFiNetworkWatcher::WiFiNetworkWatcher(std::shared_ptr<WiFiPathSource> source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
}

WiFiNetworkWatcher::~WiFiNetworkWatcher() = default;

void WiFiNetworkWatcher::start()
{
    if (m_started || !m_source) return;
    m_started = true;
    // Connected before the source starts, so a path it reports during its own start is not missed.
    connect(m_source.get(), &WiFiPathSource::pathChanged, this,
            [this](bool onWiFi) { update(QPointer<WiFiNetworkWatcher>(this), onWiFi, false); });
    m_source->start();
}

void WiFiNetworkWatcher::stop()
{
    if (!m_started) return;
    m_started = false;
    QObject::disconnect(m_source.get(), nullptr, this, nullptr);
    m_source->stop();
}

void WiFiNetworkWatcher::refresh()
{
    if (m_source) update(QPointer<WiFiNetworkWatcher>(this), m_isOnWiFi, true);
}

QCoro::Task<> WiFiNetworkWatcher::update(QPointer<WiFiNetworkWatcher> self, bool onWiFi, bool force)
{
    if (!self) co_return;
    // This local copy keeps the source alive through the wait even if the watcher is destroyed
    // meanwhile; self must be checked again afterwards.
    std::shared_ptr<WiFiPathSource> source = self->m_source;
    const std::optional<QString> ssid = co_await source->readSSID();
    if (!self) co_return;
    if (!force && ssid == self->m_ssid && onWiFi == self->m_isOnWiFi) co_return;
    const std::optional<QString> old = self->m_ssid;
    self->m_ssid = ssid;
    self->m_isOnWiFi = onWiFi;
    if (ssid != old) {
        const QString now = ssid ? *ssid
                                 : (onWiFi ? QStringLiteral("Wi-Fi (name hidden — the network name could not be read)")
                                           : QStringLiteral("no Wi-Fi"));
        KivoLog::Log::shared().info(QStringLiteral("ptp"), QStringLiteral("network: now on %1 (was %2)")
                                                               .arg(now, old.value_or(QStringLiteral("unknown"))));
    }
    // Called last, when ssid() and isOnWiFi() already return the new pair.
    if (self->onChange) self->onChange(ssid, onWiFi);
}

} // namespace KivoPTPKit
