// The sibling launcher: identifiers, folders and error texts, the desktop entry's Exec line, and
// running / not installed / started against a desktop entry and a stub program in the test HOME
// and a session bus of the test's own.

#include "KivoCore/KivoCaptureHelper.h"
#include "Platform/Folders.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace KivoCore;

namespace {

// XDG_DATA_HOME is read afresh on every call, so it must already point into the test's own tree.
// With the variable unset, the result would be a path relative to the current directory.
QString applicationsFolder() { return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("applications")); }

// The identifier becomes the file name, which is what ties an entry to a lookup by identifier. An
// existing entry of the same name is truncated, so a test can rewrite one entry repeatedly. The
// local QFile closes on return, so the body is on disk before the caller uses the path.
QString writeEntry(const QString& id, const QByteArray& body)
{
    QDir().mkpath(applicationsFolder());
    const QString path = QDir(applicationsFolder()).filePath(id + QStringLiteral(".desktop"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body);
    return path;
}

} // namespace

TEST(KivoCaptureHelper, IdentifiersFoldersAndErrorTexts)
{
    EXPECT_EQ(KivoCaptureHelpers::bundleIdentifier(KivoCaptureHelper::canon), "com.quenfold.KivoCanonCapture");
    EXPECT_EQ(KivoCaptureHelpers::bundleIdentifier(KivoCaptureHelper::nikon), "com.quenfold.KivoNikonCapture");
    // Raw values match exactly: "nikon" is found, while the capitalised "Canon" yields nothing.
    EXPECT_EQ(KivoCaptureHelpers::fromRawValue("nikon"), KivoCaptureHelper::nikon);
    EXPECT_EQ(KivoCaptureHelpers::fromRawValue("Canon"), std::nullopt);
    EXPECT_EQ(KivoCaptureHelpers::hotFolder(KivoCaptureHelper::canon), QDir(Platform::Folders::pictures()).filePath("KivoCanon"));
    EXPECT_EQ(KivoCaptureHelpers::hotFolder(KivoCaptureHelper::nikon), QDir(Platform::Folders::pictures()).filePath("KivoNikon"));

    struct Case { QString id; QString text; };
    // The display name is whatever follows the last dot of the identifier. Without a dot the whole
    // identifier is used, and with a trailing dot the name is empty, so the text starts with a
    // space.
    const Case cases[] = {
        {"com.quenfold.KivoNikonCapture", "KivoNikonCapture is not installed (no application found for \"com.quenfold.KivoNikonCapture\")"},
        {"Sibling", "Sibling is not installed (no application found for \"Sibling\")"},
        {"com.quenfold.", " is not installed (no application found for \"com.quenfold.\")"},
    };
    for (const Case& c : cases) {
        const AppLaunchError error(AppLaunchError::Kind::notInstalled, c.id);
        EXPECT_EQ(error.errorDescription(), c.text);
        EXPECT_EQ(QString::fromStdString(error.what()), c.text);
        EXPECT_EQ(error.bundleIdentifier(), c.id);
    }
}

TEST(KivoCaptureHelper, ExecLineWordsAndFieldCodes)
{
    struct Case { const char* exec; std::optional<QStringList> words; };
    // Escapes are undone twice: the entry's string rule turns two backslashes into one, then the
    // Exec quoting turns backslash-quote into a plain quote. %U and %f vanish, %% becomes %, %i
    // expands to two words, and %c and %k give the Name and the entry's path. Semicolons, $HOME
    // and backticks stay literal because no shell is involved. An unclosed quote, or a line with
    // no program left, gives no command at all.
    const Case cases[] = {
        {"/opt/kivo/canon --flag %U", QStringList{"/opt/kivo/canon", "--flag", "--extra"}},
        {"\"/opt/kivo dir/canon\" \"a \\\\\"quoted\\\\\" word\" 100%%", QStringList{"/opt/kivo dir/canon", "a \"quoted\" word", "100%", "--extra"}},
        {"canon %i --name=%c %k %f", QStringList{"canon", "--icon", "kivo-canon", "--name=Kivo Canon", "@entry", "--extra"}},
        {"canon;rm -rf / $HOME `x`", QStringList{"canon;rm", "-rf", "/", "$HOME", "`x`", "--extra"}},
        {"\"unterminated", std::nullopt},
        {"%U", std::nullopt},
    };
    for (const Case& c : cases) {
        // The second group carries its own Exec line to show that only the one under [Desktop
        // Entry] counts.
        const QString path = writeEntry(QStringLiteral("exec.case"), QByteArray("[Desktop Entry]\nType=Application\nName=Kivo Canon\n"
                                                                              "Icon=kivo-canon\nExec=") + c.exec + "\n[Other]\nExec=ignored\n");
        std::optional<QStringList> expected = c.words;
        // The path is known only at run time, so the table holds a placeholder for what %k should
        // yield.
        if (expected) expected->replaceInStrings(QStringLiteral("@entry"), path);
        EXPECT_EQ(Workspace::commandLine(path, {QStringLiteral("--extra")}), expected) << c.exec;
    }
    QFile::remove(QDir(applicationsFolder()).filePath(QStringLiteral("exec.case.desktop")));
}

TEST(KivoCaptureHelper, RunningNotInstalledAndStartedOnAPrivateBus)
{
    KivoTest::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    QDBusConnection connection = bus.connection();
    ASSERT_TRUE(connection.isConnected());
    // The workspace gets the private connection, so names registered below are visible to it and
    // the user's real session bus plays no part.
    Workspace workspace(connection);

    // Not installed: no desktop entry anywhere in the test's XDG folders.
    const QString missing = QStringLiteral("com.quenfold.KivoMissingCapture");
    try {
        KivoTest::runTask(workspace.launchIfNeeded(missing, true, {}));
        ADD_FAILURE() << "a sibling without a desktop entry was launched";
    } catch (const AppLaunchError& e) {
        EXPECT_EQ(e.kind(), AppLaunchError::Kind::notInstalled);
        EXPECT_EQ(e.bundleIdentifier(), missing);
    }

    // Installed: the entry runs the stub, which notes its arguments.
    const QString journal = QDir(KivoTest::tempHome()).filePath(QStringLiteral("sibling-started.txt"));
    // The space in the file name forces the Exec line to quote the program path.
    const QString stub = QDir(KivoTest::tempHome()).filePath(QStringLiteral("sibling stub.sh"));
    {
        QFile file(stub);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each argument goes on its own line, which exposes wrong word splitting. Writing to a
        // .part file and renaming it means the journal is complete as soon as it exists, so
        // waiting for its existence is enough.
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KIVO_STUB_JOURNAL.part\"\n"
                   "mv \"$KIVO_STUB_JOURNAL.part\" \"$KIVO_STUB_JOURNAL\"\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The stub learns where to write from the environment it inherits, so this must be set before
    // the launch.
    qputenv("KIVO_STUB_JOURNAL", journal.toUtf8());
    const QString canon = KivoCaptureHelpers::bundleIdentifier(KivoCaptureHelper::canon);
    writeEntry(canon, "[Desktop Entry]\nType=Application\nName=Kivo Canon\nExec=\"" + stub.toUtf8() + "\" --from-entry %U\n");
    // A space and a command substitution in the arguments would come out changed if they passed
    // through a shell.
    const auto launched = KivoTest::runTask(workspace.launchIfNeeded(canon, true, {QStringLiteral("two words"), QStringLiteral("$(x)")}));
    ASSERT_TRUE(launched);
    EXPECT_FALSE(launched->wasAlreadyRunning);
    EXPECT_GT(launched->app.processIdentifier, 0);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return QFile::exists(journal); })) << "the stub never ran";
    QFile notes(journal);
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "--from-entry\ntwo words\n$(x)\n");
    // The journal has to go now, because the last check below takes its existence as proof of a
    // second start.
    QFile::remove(journal);

    // Running: the identifier owned on the bus is the running instance; nothing is started.
    ASSERT_TRUE(connection.registerService(canon));
    // This process owns the name on its own connection, so the process id reported for the sibling
    // must be the test's own.
    const auto running = KivoTest::runTask(workspace.runningApplication(canon));
    ASSERT_TRUE(running && *running);
    EXPECT_EQ((*running)->processIdentifier, QCoreApplication::applicationPid());
    const auto again = KivoTest::runTask(workspace.launchIfNeeded(canon, true, {QStringLiteral("ignored")}));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->wasAlreadyRunning);
    EXPECT_EQ(again->app.processIdentifier, QCoreApplication::applicationPid());
    // A wrongly started stub would need time to write its journal, so events run for a while
    // before its absence is checked.
    KivoTest::processEventsFor(200);
    EXPECT_FALSE(QFile::exists(journal)) << "a running sibling was started again";
    connection.unregisterService(canon);
}
