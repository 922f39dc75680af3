/*
 * Sends the file URIs to the file manager in one session bus call and falls back on opening a
 * folder at two points: at once when there is no bus, or later when the reply is an error.
 */
#include "KivoUIKit/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUuid>

namespace KivoUIKit::FileManager {

void showItems(const QList<QUrl>& files)
{
    if (files.isEmpty()) return;
    QStringList uris;
    for (const QUrl& url : files) uris << url.toString(QUrl::FullyEncoded);
    // Only the first file decides the fallback: /a/b/c.txt opens /a/b, even if other files lie
    // elsewhere.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(files.first().toLocalFile()).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument of ShowItems is a startup id, made fresh for each call.
    call << uris << QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // Asynchronous: the GUI thread never waits for the file manager to start.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* self) {
        if (QDBusPendingReply<> reply = *self; reply.isError()) QDesktopServices::openUrl(folder);
        // The watcher has no parent, so it has to delete itself once the reply is in.
        self->deleteLater();
    });
}

} // namespace KivoUIKit::FileManager
