// The Preferences tab's diagnostic-logs section over a real rotating file sink in the test's
// state folder: the level picker and its log line, the size, one log window however often
// opened, reveal, and deleting the logs after a confirmation.

#include "KivoLog/Log.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/DiagnosticLogsSection.h"
#include "KivoUIKit/LogViewerView.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using KivoPtpCamera::AuxiliaryPanel;
using KivoPtpCamera::DiagnosticLogsSection;

// Stands in for the host that the section sends its requests to. Only share and confirm keep what
// they get; prompt and importFiles never call their completion.
class RecordingPresenter : public KivoPTPUIKit::PTPHostPresenting {
public:
    void share(QList<QUrl> urls) override { shared = urls; }
    void message(QString, QString) override {}
    void prompt(QString, QString, QString, QString, std::function<void(std::optional<QString>)>) override {}
    void confirm(QString title, QString message, QString action, bool destructive,
                 std::function<void(bool)> completion) override
    {
        asked << title << message << action;
        this->destructive = destructive;
        // The answer is given before confirm returns, so whatever the section does directly in its
        // completion has run when click() comes back. A test has to set answer before the click.
        completion(answer);
    }
    void importFiles(QStringList, std::function<void(std::optional<QUrl>)>) override {}
    void screen(QString, std::unique_ptr<QWidget>) override {}

    bool answer = false;
    bool destructive = false;
    QStringList asked;
    QList<QUrl> shared;
};

class DiagnosticLogsSectionTest : public ::testing::Test {
protected:
    // QTemporaryDir does not create missing parents, so the state folder is made first. If that
    // fails, the fatal assertion keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(qEnvironmentVariable("XDG_STATE_HOME")));
        folder = std::make_unique<QTemporaryDir>(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs-XXXXXX"));
        defaults = std::make_unique<Platform::UserDefaults>(folder->filePath(QStringLiteral("defaults.ini")));
        // Registered as a default, not set as a value: with nothing stored, a section opens at
        // level 2, which the first test reads back as Verbose (all).
        defaults->registerDefaults({{DiagnosticLogsSection::keyLogLevel, 2}});
        KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::debug);
    }
    // The logger is shared by the whole process, so its sinks and level are put back here.
    // Dropping the sinks also releases the logger's hold on the sink before the fixture removes
    // the folder it writes to.
    void TearDown() override
    {
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        KivoLog::Log::shared().setSinks({});
        KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::info);
    }
    std::shared_ptr<KivoLog::RotatingFileLogSink> installSink()
    {
        sink = std::make_shared<KivoLog::RotatingFileLogSink>(folder->filePath(QStringLiteral("Logs")),
                                                              QStringLiteral("KivoPtpCamera"), 5'000'000, 5);
        KivoLog::Log::shared().setSinks({sink});
        return sink;
    }
    // Flushes first so that lines still held by the sink are in the file. With no log file,
    // value(0) gives an empty name, the open fails and the caller gets an empty text instead of a
    // crash.
    QString currentLog()
    {
        sink->flush();
        QFile file(sink->allLogFiles().value(0));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<KivoLog::RotatingFileLogSink> sink;
    RecordingPresenter presenter;
};

TEST_F(DiagnosticLogsSectionTest, ErrorsOnlyIsNotedAndHidesTheNextInfoLine)
{
    installSink();
    DiagnosticLogsSection section(*defaults, presenter);
    EXPECT_EQ(section.levelPicker()->currentText(), "Verbose (all)");
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // changes the index and then sends the signal itself.
    section.levelPicker()->setCurrentIndex(0);
    emit section.levelPicker()->activated(0);
    EXPECT_EQ(defaults->integer(DiagnosticLogsSection::keyLogLevel), 0);
    EXPECT_EQ(KivoLog::Log::shared().minimumLevel(), KivoLog::LogLevel::error);
    // The note about the switch must be in the file although the level it switched to hides this
    // info line.
    KivoLog::Log::shared().info(QStringLiteral("ptp"), QStringLiteral("suppressed info line"));
    const QString text = currentLog();
    EXPECT_TRUE(text.contains(QString::fromUtf8("[settings] log level changed: Verbose (all) → Errors only"))) << text.toStdString();
    EXPECT_FALSE(text.contains("suppressed info line"));
}

TEST_F(DiagnosticLogsSectionTest, OnlyAStoredZeroOrOneLowersTheLevel)
{
    // The stored value is a QVariant because both numbers and text are tried. 7 and -1 are out of
    // range and give Verbose, not the nearest level. The texts "abc" and "0.5" must not pass for
    // 0, although a plain QVariant::toInt turns "abc" into 0 and so into errors only.
    struct Case { QVariant stored; const char* label; KivoLog::LogLevel level; };
    for (const Case& c : {Case{0, "Errors only", KivoLog::LogLevel::error},
                          Case{QStringLiteral("1"), "Normal (info + errors)", KivoLog::LogLevel::info},
                          Case{7, "Verbose (all)", KivoLog::LogLevel::debug},
                          Case{-1, "Verbose (all)", KivoLog::LogLevel::debug},
                          Case{QStringLiteral("abc"), "Verbose (all)", KivoLog::LogLevel::debug},
                          Case{QStringLiteral("0.5"), "Verbose (all)", KivoLog::LogLevel::debug},
                          Case{QStringLiteral(""), "Verbose (all)", KivoLog::LogLevel::debug}}) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        defaults->set(DiagnosticLogsSection::keyLogLevel, c.stored);
        DiagnosticLogsSection section(*defaults, presenter);
        EXPECT_EQ(section.levelPicker()->currentText(), c.label);
        // The start-up reads the same setting the same way.
        EXPECT_EQ(KivoPtpCamera::KivoPtpCameraApp::logLevelFromPreference(defaults->object(DiagnosticLogsSection::keyLogLevel)),
                  c.level);
    }
}

TEST_F(DiagnosticLogsSectionTest, ALogFolderThatCannotBeWrittenIsShown)
{
    DiagnosticLogsSection healthy(*defaults, presenter);
    installSink();
    healthy.show();
    EXPECT_TRUE(healthy.logProblemLabel()->isHidden());

    // A file where the folder should be: nothing can be created under it.
    QFile blocker(folder->filePath(QStringLiteral("blocked")));
    // Opening for writing creates the file. A plain file as the parent makes creating the Logs
    // folder fail even for root, which removing write permission would not.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    sink = std::make_shared<KivoLog::RotatingFileLogSink>(folder->filePath(QStringLiteral("blocked/Logs")),
                                                          QStringLiteral("KivoPtpCamera"), 5'000'000, 5);
    KivoLog::Log::shared().setSinks({sink});
    DiagnosticLogsSection section(*defaults, presenter);
    section.show();
    EXPECT_FALSE(section.logProblemLabel()->isHidden());
    EXPECT_TRUE(section.logProblemLabel()->text().contains(QStringLiteral("blocked/Logs")))
        << section.logProblemLabel()->text().toStdString();
    // The message contains a path, and a label left to detect the format by itself could take
    // characters in it for markup.
    EXPECT_EQ(section.logProblemLabel()->textFormat(), Qt::PlainText);
}

TEST_F(DiagnosticLogsSectionTest, ASettingsFileThatIsNotUsedIsShown)
{
    DiagnosticLogsSection healthy(*defaults, presenter);
    healthy.show();
    EXPECT_TRUE(healthy.settingsProblemLabel()->isHidden());

    const QString pipe = folder->filePath(QStringLiteral("pipe.ini"));
    // A named pipe exists under the right name but cannot hold settings, and a plain open for
    // reading would block until a writer came. The constructor below has to return and leave a
    // reason for the label.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    Platform::UserDefaults refused(pipe);
    DiagnosticLogsSection section(refused, presenter);
    section.show();
    EXPECT_FALSE(section.settingsProblemLabel()->isHidden());
    EXPECT_EQ(section.settingsProblemLabel()->text(), QStringLiteral("Settings are not saved: ") + pipe + QStringLiteral(" is a named pipe"));
}

TEST_F(DiagnosticLogsSectionTest, WithoutLogFilesOnlyRevealWorksAndSelectsTheFolder)
{
    DiagnosticLogsSection section(*defaults, presenter);
    QList<QUrl> revealed;
    section.reveal = [&](const QList<QUrl>& urls) { revealed = urls; };
    section.show();
    EXPECT_FALSE(section.showButton()->isEnabled());
    EXPECT_FALSE(section.shareButton()->isEnabled());
    EXPECT_FALSE(section.deleteButton()->isEnabled());
    EXPECT_TRUE(section.revealButton()->isEnabled());
    EXPECT_EQ(section.totalSizeLabel()->text(), QStringLiteral("Zero KB"));
    section.revealButton()->click();
    // With no file to select, the hook gets one URL: the application's own log folder, not the
    // temporary one of this fixture.
    EXPECT_EQ(revealed, QList<QUrl>{QUrl::fromLocalFile(KivoPtpCamera::KivoPtpCameraApp::logFolder())});
}

TEST_F(DiagnosticLogsSectionTest, OneLogWindowHoweverOftenOpened)
{
    installSink();
    KivoLog::Log::shared().info(QStringLiteral("app"), QStringLiteral("first line"));
    DiagnosticLogsSection section(*defaults, presenter);
    section.show();
    ASSERT_TRUE(section.showButton()->isEnabled());
    section.showButton()->click();
    // Keeping the pointer tells a reused window from a replaced one; the list of open keys would
    // look the same in both cases.
    QWidget* window = AuxiliaryPanel::window(QStringLiteral("log"));
    ASSERT_NE(window, nullptr);
    section.showButton()->click();
    DiagnosticLogsSection::openLogWindow();
    EXPECT_EQ(AuxiliaryPanel::openKeys(), QStringList{"log"});
    EXPECT_EQ(AuxiliaryPanel::window(QStringLiteral("log")), window);
    EXPECT_EQ(window->windowTitle(), "Log");
    EXPECT_EQ(window->findChildren<KivoUIKit::LogViewerView*>().size(), 1);

    section.shareButton()->click();
    EXPECT_EQ(presenter.shared.size(), 1);
    EXPECT_EQ(presenter.shared.value(0).toLocalFile(), sink->allLogFiles().value(0));
}

TEST_F(DiagnosticLogsSectionTest, ConfirmedDeleteLeavesAFreshLogStartingWithTheNote)
{
    installSink();
    KivoLog::Log::shared().info(QStringLiteral("app"), QStringLiteral("old line"));
    sink->flush();
    // A rotated file made by hand, so that deleting older logs can be tested without making the
    // sink rotate. Its 4000 bytes also keep the total well above the size of a single note.
    QFile rotated(folder->filePath(QStringLiteral("Logs/KivoPtpCamera-1.log")));
    ASSERT_TRUE(rotated.open(QIODevice::WriteOnly));
    rotated.write(QByteArray(4000, 'x'));
    rotated.close();
    DiagnosticLogsSection section(*defaults, presenter);
    section.show();
    const QString before = section.totalSizeLabel()->text();

    section.deleteButton()->click();  // answered "Cancel"
    ASSERT_EQ(presenter.asked.size(), 3);
    EXPECT_EQ(presenter.asked[0], "Delete All Logs?");
    EXPECT_TRUE(presenter.asked[1].startsWith("Deletes " + KivoLog::RotatingFileLogSink::defaultBaseName() + ".log"));
    EXPECT_EQ(presenter.asked[2], "Delete");
    EXPECT_TRUE(presenter.destructive);
    EXPECT_TRUE(QFile::exists(rotated.fileName()));
    EXPECT_EQ(section.totalSizeLabel()->text(), before);

    presenter.answer = true;
    section.deleteButton()->click();
    // The label may change after the click has returned, so it is waited for. The total falls from
    // over 4000 bytes to one short line.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return section.totalSizeLabel()->text() != before; }));
    EXPECT_FALSE(QFile::exists(rotated.fileName()));
    EXPECT_EQ(sink->allLogFiles().size(), 1);
    const QStringList lines = currentLog().split('\n', Qt::SkipEmptyParts);
    // Exactly one line: the old one is gone, and the note was written after the files were
    // removed, or it would have gone with them.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("[I] [settings] log files deleted by user")) << lines[0].toStdString();
    section.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/diagnostic-logs-section.png"));
}

} // namespace
