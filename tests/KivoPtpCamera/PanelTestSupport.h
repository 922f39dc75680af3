#pragma once
// Fixtures for the host panel's tests: a camera session hub over fake engines of all three
// makes (one with shooting settings to show), isolated user defaults, and a log sink.

#include "KivoPTPKit/RouterTestEngines.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/CameraSession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace PanelTesting {

// A fake engine that also publishes the five settings with their option lists.
class SettingsEngine : public RouterTesting::FakeEngine {
public:
    using FakeEngine::FakeEngine;
    QString manufacturer;
    int saved = 0;
    QList<QUrl> urls;
    QString values[5] = {"f/4", "1/125", "400", "Auto", "JPEG Fine L"};
    QStringList options[5] = {{"f/2.8", "f/4", "f/5.6", "f/8"},
                              {"1/60", "1/125", "1/250"},
                              {"100", "200", "400", "800"},
                              {"Auto", "Daylight", "Cloudy", "Tungsten"},
                              {"JPEG Fine L", "RAW", "RAW + JPEG Fine L"}};
    QStringList calls;

    QString cameraManufacturer() const override { return manufacturer; }
    int savedPhotoCount() const override { return saved; }
    QList<QUrl> savedPhotoURLs() const override { return urls; }
    QString aperture() const override { return values[0]; }
    QString shutterSpeed() const override { return values[1]; }
    QString iso() const override { return values[2]; }
    QString whiteBalance() const override { return values[3]; }
    QString imageQuality() const override { return values[4]; }
    QStringList apertureOptions() const override { return options[0]; }
    QStringList shutterSpeedOptions() const override { return options[1]; }
    QStringList isoOptions() const override { return options[2]; }
    QStringList whiteBalanceOptions() const override { return options[3]; }
    QStringList imageQualityOptions() const override { return options[4]; }
    QCoro::Task<> setAperture(QString l) override { calls << "setAperture " + l; co_return; }
    QCoro::Task<> setISO(QString l) override { calls << "setISO " + l; co_return; }
    void setCounts(int count, QList<QUrl> files)
    {
        saved = count;
        urls = std::move(files);
        emit savedPhotoCountChanged();
        emit savedPhotoURLsChanged();
    }
};

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        defaults->set(QStringLiteral("prefAlwaysStartInMini"), false);
    }
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    std::unique_ptr<KivoPtpCamera::CameraSession> makeSession(bool withSony = true)
    {
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        return std::make_unique<KivoPtpCamera::CameraSession>(*defaults, access, [this, withSony] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto c = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::canon, &journal);
            auto n = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::nikon, &journal);
            canon = c.get();
            nikon = n.get();
            engines.push_back(std::move(c));
            engines.push_back(std::move(n));
            if (withSony) {
                auto s = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::sony, &journal);
                sony = s.get();
                engines.push_back(std::move(s));
            }
            return engines;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::NotificationCenter notifications;
    QString saveFolder;
    QStringList journal;
    SettingsEngine* canon = nullptr;
    SettingsEngine* nikon = nullptr;
    SettingsEngine* sony = nullptr;
};

} // namespace PanelTesting
