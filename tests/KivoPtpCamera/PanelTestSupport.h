/*
 * Tests get their CameraSession from makeSession, which passes the session a factory that builds
 * fake engines. When the factory runs, it fills each fake with option lists, keeps a raw pointer
 * to it in the fixture and hands over ownership, so a test can drive the fake while the session
 * sees ordinary routed engines. Preferences, save folder and call journal live in the fixture, so
 * the fixture must outlive the session.
 */
#pragma once
// Fixtures for the host panel's tests: a camera session hub over fake engines of all three
// makes (each with shooting settings to show), isolated user defaults, and a log sink.

#include "KivoPTPKit/RouterTestEngines.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/MenuBarMenuContent.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <gtest/gtest.h>

namespace PanelTesting {

using SettingsEngine = RouterTesting::FakeEngine;

// The five settings with their option lists, as a body would publish them.
inline void publishSettings(SettingsEngine& engine)
{
    // The two arrays run in parallel: "400" at index 2 is chosen from the list at index 2, 100 to
    // 800. Reordering one means reordering the other.
    const QString values[5] = {"f/4", "1/125", "400", "Auto", "JPEG Fine L"};
    const QStringList options[5] = {{"f/2.8", "f/4", "f/5.6", "f/8"},
                                    {"1/60", "1/125", "1/250"},
                                    {"100", "200", "400", "800"},
                                    {"Auto", "Daylight", "Cloudy", "Tungsten"},
                                    {"JPEG Fine L", "RAW", "RAW + JPEG Fine L"}};
    std::copy(std::begin(values), std::end(values), engine.values);
    std::copy(std::begin(options), std::end(options), engine.options);
}

// The About box as the user opens it, from the menu-bar menu; null when none shows.
inline QWidget* openAboutBox(KivoPtpCamera::CameraSession& session)
{
    QMenu menu;
    KivoPtpCamera::MenuBarMenuContent::populate(menu, session);
    for (QAction* action : menu.actions())
        if (action->text() == QStringLiteral("About KivoPtpCamera")) action->trigger();
    // The box is searched for after the trigger returns, so the action has to show it without
    // blocking. It also has to outlive the local menu.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(window) && window->isVisible()) return window;
    return nullptr;
}

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        defaults->set(QStringLiteral("prefAlwaysStartInMini"), false);
    }
    // The log is shared by the whole process, so sinks left in place would carry over into the
    // next test.
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    std::unique_ptr<KivoPtpCamera::CameraSession> makeSession(bool withSony = true)
    {
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        return std::make_unique<KivoPtpCamera::CameraSession>(*defaults, access, [this, withSony] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto c = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::canon, &journal);
            auto n = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::nikon, &journal);
            publishSettings(*c);
            publishSettings(*n);
            // The pointer is taken before the move below gives the engine away. It is null until
            // the factory has run and valid only while the engine's new owner keeps it.
            canon = c.get();
            nikon = n.get();
            engines.push_back(std::move(c));
            engines.push_back(std::move(n));
            // Without Sony the session gets two engines and the sony pointer stays null, so such a
            // test must not use it.
            if (withSony) {
                auto s = std::make_unique<SettingsEngine>(KivoPTPKit::CameraVendor::sony, &journal);
                publishSettings(*s);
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
