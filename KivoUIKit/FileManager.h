#pragma once
// Showing files to the user in the desktop's file manager: the files selected in their folder
// (org.freedesktop.FileManager1.ShowItems on the session bus), or, where no file manager offers
// that, the folder of the first file opened. GUI thread; returns at once.

#include <QList>
#include <QUrl>

namespace KivoUIKit::FileManager {

void showItems(const QList<QUrl>& files);

} // namespace KivoUIKit::FileManager
