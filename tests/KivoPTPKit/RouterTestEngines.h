#pragma once
// Fakes for the vendor router's tests: camera engines that journal every call the router makes
// and open a session only while enabled, one event-loop turn after being asked (as real engines
// do), and a log sink that keeps the lines of one category.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "TestSupport/FakeCamera.h"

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

// The scriptable camera as a routed engine of one make.
class FakeEngine : public KivoTest::FakeCamera, public KivoPTPKit::RoutedEngine {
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
