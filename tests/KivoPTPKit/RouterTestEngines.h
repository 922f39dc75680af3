#pragma once
// Fakes for the vendor router's tests: camera engines that journal every call the router makes
// and open a session only while enabled, one event-loop turn after being asked (as real engines
// do), and a log sink that keeps the lines of one category.

#include "KivoLog/Log.h"
#include "KivoPTPKit/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"

#include <QStringList>
#include <QTimer>

namespace RouterTesting {

class CapturingSink : public KivoLog::LogSink {
public:
    explicit CapturingSink(QString category) : m_category(std::move(category)) {}
    void write(const KivoLog::LogEntry& entry) override {
        if (entry.category != m_category) return;
        m_messages << entry.message;
        if (entry.level == KivoLog::LogLevel::error) m_errors << entry.message;
    }
    QStringList messages() const { return m_messages; }
    QStringList errorMessages() const { return m_errors; }
    void clear() {
        m_messages.clear();
        m_errors.clear();
    }

private:
    QString m_category;
    QStringList m_messages, m_errors;
};

// The camera contract with nothing behind it: empty state, commands that return at once.
class InertCamera : public KivoPTPKit::PTPCameraManaging {
public:
    using State = KivoPTPKit::PTPConnectionState;
    KivoPTPKit::PTPConnectionState connectionState() const override { return m_state; }
    QString cameraName() const override { return m_name; }
    QString cameraManufacturer() const override { return {}; }
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    QList<KivoPTPKit::CameraItem> items() const override { return {}; }
    KivoPTPKit::CameraImage lastCapturedImage() const override { return {}; }
    int savedPhotoCount() const override { return 0; }
    QList<QUrl> savedPhotoURLs() const override { return {}; }
    bool isDownloading() const override { return false; }
    QString aperture() const override { return {}; }
    QString shutterSpeed() const override { return {}; }
    QString iso() const override { return {}; }
    QString whiteBalance() const override { return {}; }
    QString imageQuality() const override { return {}; }
    QStringList apertureOptions() const override { return {}; }
    QStringList shutterSpeedOptions() const override { return {}; }
    QStringList isoOptions() const override { return {}; }
    QStringList whiteBalanceOptions() const override { return {}; }
    QStringList imageQualityOptions() const override { return {}; }
    void startAutoMonitor() override {}
    void startSearching() override {}
    void stopSearching() override {}
    void disconnect() override {}
    QCoro::Task<> takePicture() override { co_return; }
    QCoro::Task<> setAperture(QString) override { co_return; }
    QCoro::Task<> setShutterSpeed(QString) override { co_return; }
    QCoro::Task<> setISO(QString) override { co_return; }
    QCoro::Task<> setWhiteBalance(QString) override { co_return; }
    QCoro::Task<> setImageQuality(QString) override { co_return; }
    QCoro::Task<> refreshAllSettings() override { co_return; }
    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override {}
    void removeScratchFile(QUrl) override {}
    void clearScratchFolder() override {}
    QCoro::Task<QUrl> download(KivoPTPKit::CameraItem) override { co_return QUrl(); }

    // Announces the state even when it is unchanged (a re-announcement).
    void setState(KivoPTPKit::PTPConnectionState state) {
        m_state = std::move(state);
        emit connectionStateChanged();
    }
    void setCameraName(QString name) { m_name = std::move(name); }

private:
    KivoPTPKit::PTPConnectionState m_state = State::disconnected();
    QString m_name;
};

class FakeEngine : public InertCamera, public KivoPTPKit::RoutedEngine {
public:
    FakeEngine(KivoPTPKit::CameraVendor vendor, QStringList* journal) : m_vendor(vendor), m_journal(journal) {}

    KivoPTPKit::CameraVendor vendor() const override { return m_vendor; }
    KivoPTPKit::PTPCameraManaging& camera() override { return *this; }
    void setConnectionEnabled(bool enabled) override {
        note(QStringLiteral("enabled=") + (enabled ? "true" : "false"));
        m_enabled = enabled;
    }
    void connectDiscoveredDevice() override {
        note("connectDiscoveredDevice");
        openSessionLater();
    }
    void startAutoMonitor() override {
        note("startAutoMonitor");
        if (!isConnected()) setState(State::searching());
    }
    void disconnect() override {
        note("disconnect");
        if (isConnected()) setState(State::disconnected());
    }

    bool isConnected() const { return connectionState().isConnected(); }
    bool connectionEnabled() const { return m_enabled; }
    // A body of this make turns up: discovery notices it; a session opens only while enabled.
    void plugIn() {
        m_bodyPresent = true;
        openSessionLater();
    }
    void unplug() {
        m_bodyPresent = false;
        setState(State::searching());
    }

private:
    void note(const QString& call) {
        m_journal->append(KivoPTPKit::CameraVendors::rawValue(m_vendor) + QLatin1Char('.') + call);
    }
    void openSessionLater() {
        QTimer::singleShot(0, this, [this] {
            if (m_bodyPresent && m_enabled && !isConnected()) setState(State::connected());
        });
    }

    KivoPTPKit::CameraVendor m_vendor;
    QStringList* m_journal;
    bool m_enabled = true;
    bool m_bodyPresent = false;
};

} // namespace RouterTesting
