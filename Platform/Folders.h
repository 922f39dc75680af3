#pragma once
// Where the application keeps its files, honouring the XDG variables at every call
// (tests point HOME and XDG_* at a temporary folder). Nothing here creates folders
// except privateTempFolder().

#include <QString>

namespace Platform::Folders {

QString home();
QString logs();                 // $XDG_STATE_HOME/Kivo/Logs (default ~/.local/state/Kivo/Logs)
QString applicationData();      // $XDG_DATA_HOME/KivoPtpCamera (default ~/.local/share/KivoPtpCamera)
QString sharedData();           // $XDG_DATA_HOME/Quenfold
QString config();               // $XDG_CONFIG_HOME/KivoPtpCamera (default ~/.config/KivoPtpCamera)
QString pictures();             // $XDG_PICTURES_DIR, else user-dirs.dirs, else ~/Pictures
QString defaultSaveFolder();    // pictures()/KivoPtpCamera
QString autostart();            // $XDG_CONFIG_HOME/autostart
// A private per-user folder (mode 0700) for temporary share/export files; created on demand.
// Empty when it cannot be made private.
QString privateTempFolder();

} // namespace Platform::Folders
