/*
 * Builds the tray menu, wires its entries to the hub, the floating panel and the application
 * object, and can read a finished menu back as text. The panel and the application are looked up
 * when an entry is triggered, not when the menu is built, and the entry skips its call to them if
 * there is none. The hub is instead captured by address, so it has to outlive the menu. populate
 * only appends: a second call on the same menu would double the entries.
 */
#include "KivoPtpCamera/MenuBarMenuContent.h"

#include "KivoLog/Log.h"
#include "KivoCore/AppVersionInfo.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Identity/CameraIdentityView.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoUIKit/FileManager.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "Platform/UserDefaults.h"

#include <QMenu>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QUrl>

namespace KivoPtpCamera::MenuBarMenuContent {

namespace {
void logMenu(const QString& message) { KivoLog::Log::shared().info(QStringLiteral("menu"), message); }

void showFull(CameraSession& session)
{
    if (session.windowSizeMode() != WindowSizeMode::full) session.setWindowSizeMode(WindowSizeMode::full);
    if (auto* panel = FloatingHostPanel::current()) panel->show();
}

void chooseMini(CameraSession& session, WindowSizeMode mode)
{
    if (mode != session.windowSizeMode()) session.setWindowSizeMode(mode);
    // Stored even when unchanged: the form the panel shrinks to and starts in from now on.
    session.defaults().set(QStringLiteral("prefMiniSize"), WindowSizeModes::rawValue(mode));
}

void showAbout()
{
    // A window of its own above the panel (which stays on top of everything else), and not
    // modal: a modal box hidden under the panel would block it unseen.
    static QPointer<QMessageBox> box;
    // Closing the box deletes it (WA_DeleteOnClose) and the QPointer then reads null, so the next
    // call builds a new one with the palette of that moment. While it is open, another call only
    // brings the same box forward.
    if (!box) {
        const auto& version = KivoCore::AppVersionInfo::current();
        // The box renders rich text, so the plain footer is escaped; the credits go in as they are
        // and must already be markup.
        box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About KivoPtpCamera"),
                              QStringLiteral("<p>") + version.footer().toHtmlEscaped() + QStringLiteral("</p>") +
                                  version.aboutCreditsAttributed(QGuiApplication::palette().color(QPalette::PlaceholderText)),
                              QMessageBox::Ok);
        box->setTextFormat(Qt::RichText);
        box->setIconPixmap(KivoPtpCameraApp::applicationIcon().pixmap(64, 64));
        box->setWindowModality(Qt::NonModal);
        // Set before the first show: changing a window flag on a visible widget hides it.
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        box->setAttribute(Qt::WA_DeleteOnClose);
        AuxiliaryPanel::keepAboveHost(box);
    }
    box->show();
    box->raise();
    box->activateWindow();
}
} // namespace

void populate(QMenu& menu, CameraSession& session)
{
    CameraSession* hub = &session;
    // Passing the menu as context object ties each connection to its lifetime, for the submenu's
    // actions too.
    menu.addAction(QStringLiteral("Show KivoPtpCamera"), &menu, [hub] { showFull(*hub); });
    menu.addAction(QStringLiteral("About KivoPtpCamera"), &menu, [] { showAbout(); });
    menu.addSeparator();
    for (WindowSizeMode mode : {WindowSizeMode::mini1, WindowSizeMode::mini2, WindowSizeMode::mini3})
        menu.addAction(WindowSizeModes::menuLabel(mode), &menu, [hub, mode] { chooseMini(*hub, mode); });
    menu.addSeparator();
    QMenu* diagnostics = menu.addMenu(QStringLiteral("Diagnostics"));
    diagnostics->addAction(QStringLiteral("Reveal Log Folder"), &menu, [] {
        KivoUIKit::FileManager::showItems({QUrl::fromLocalFile(KivoPtpCameraApp::logFolder())});
    });
    diagnostics->addAction(QStringLiteral("Force window to center of screen"), &menu, [] {
        logMenu(QStringLiteral("Diagnostic: Force window to center"));
        if (auto* panel = FloatingHostPanel::current()) panel->forceCenter();
    });
    diagnostics->addAction(QStringLiteral("Force window to bottom right of screen"), &menu, [] {
        logMenu(QStringLiteral("Diagnostic: Force window to bottom-right"));
        if (auto* panel = FloatingHostPanel::current()) panel->forceBottomRight();
    });
    diagnostics->addSeparator();
    diagnostics->addAction(QStringLiteral("Camera Identity…"), &menu, [] {
        logMenu(QStringLiteral("Diagnostic: Camera Identity"));
        openCameraIdentityPanel();
    });
    menu.addSeparator();
    // quitAndRelaunch sets the terminate bypass, so this entry ends the process without the close
    // confirmation. "Quit" below leaves the bypass alone: unless it is already set, the request is
    // cancelled and the confirmation is posted instead.
    menu.addAction(QStringLiteral("Quit and Relaunch"), &menu, [] {
        if (auto* app = KivoPtpCameraApp::instance()) app->quitAndRelaunch();
    });
    menu.addAction(QStringLiteral("Quit"), &menu, [] {
        if (auto* app = KivoPtpCameraApp::instance()) app->requestTermination();
    });
}

// Recurses into submenus, and each level adds two spaces to what the level below returned. The
// diagnostics submenu thus gives "Diagnostics", then "  Reveal Log Folder", with its own separator
// as "  -"; an entry two levels down would get four spaces.
QStringList layout(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        out << action->text();
        if (QMenu* sub = action->menu())
            for (const QString& entry : layout(*sub)) out << QStringLiteral("  ") + entry;
    }
    return out;
}

} // namespace KivoPtpCamera::MenuBarMenuContent
