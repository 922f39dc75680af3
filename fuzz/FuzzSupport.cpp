#include "fuzz/FuzzSupport.h"

#include "KivoLog/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace KivoFuzz {

namespace {

// Takes every entry and drops it: the readers' log lines are built (that code runs under the
// fuzzer too) but nothing is written, so runs stay fast and quiet.
class DiscardSink final : public KivoLog::LogSink {
public:
    void write(const KivoLog::LogEntry&) override {}
};

} // namespace

void setUp()
{
    static bool done = false;
    if (done) return;
    done = true;
    // A private HOME and XDG folders before anything reads settings or folders.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kivo-fuzz-XXXXXX"));
    const QByteArray root = home.path().toLocal8Bit();
    qputenv("HOME", root);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_PICTURES_DIR",
                             "XDG_RUNTIME_DIR"}) {
        const QByteArray dir = root + '/' + name;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        qputenv(name, dir);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kivo-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::debug);
    KivoLog::Log::shared().setSinks({std::make_shared<DiscardSink>()});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "kivo-fuzz: broken promise: %s\n", what);
    std::abort();
}

} // namespace KivoFuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KivoFuzz::setUp();
    return 0;
}
