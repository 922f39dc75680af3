/*
 * Builds a private directory tree and exports it through the process environment, so code that
 * looks up home or XDG paths afterwards lands inside it.
 */
#include "TestSupport/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <sys/stat.h>

namespace KivoTest {

void isolateEnvironment() {
    // Static, so the folder outlives this call and is removed at normal process exit; a second
    // call would reuse the same path.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kivo-test-XXXXXX"));
    const QByteArray root = dir.path().toUtf8();
    auto setPath = [&](const char* name, const char* sub) {
        const QByteArray path = root + sub;
        QDir().mkpath(QString::fromUtf8(path));
        ::setenv(name, path.constData(), 1);
    };
    setPath("HOME", "");
    setPath("XDG_CONFIG_HOME", "/.config");
    setPath("XDG_DATA_HOME", "/.local/share");
    setPath("XDG_STATE_HOME", "/.local/state");
    setPath("XDG_CACHE_HOME", "/.cache");
    setPath("XDG_RUNTIME_DIR", "/run");
    ::chmod((root + "/run").constData(), 0700);
    setPath("XDG_PICTURES_DIR", "/Pictures");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("KIVO_SIMULATED_CAMERA");
}

} // namespace KivoTest
