/*
 * Checks how a folder that can't be listed becomes a message, a privacy flag and advice. probe()
 * starts from a folder and lists it, while fromEngine() starts from an error text reported
 * elsewhere. The folders are real, made under home() or in a temporary directory, but the error
 * usually comes from a lister the test passes in, so no system refusal has to be provoked.
 */
#include "KivoUIKit/FolderAccessProblem.h"
#include "Platform/Folders.h"
#include "TestSupport/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using KivoUIKit::FolderAccessProblem;
using Platform::FileError;

namespace {

QUrl underHome(const QString& relative)
{
    // The folder has to exist, because probe() finds no problem in a missing one, whatever its
    // lister answers. It stays on disk after the test.
    const QString path = Platform::Folders::home() + u'/' + relative;
    QDir().mkpath(path);
    return QUrl::fromLocalFile(path);
}

// A listing refused with `error`, as a file manager error would wrap it.
FolderAccessProblem::Lister refusing(FileError error)
{
    return [error](const QString&) { return std::optional<FileError>(error); };
}

// The POSIX code sits one level below the outer error. The cases show both levels in use: the
// inner code decides whether it is a privacy block, the outer description ends up in the message.
FileError wrappedPosix(int code)
{
    return FileError::wrapping(QStringLiteral("KivoFile"), 257, QStringLiteral("The folder couldn't be opened."),
                               FileError::posix(code));
}

} // namespace

TEST(UIKitFolderAccessProblem, ProbedFoldersAreClassifiedByPlaceAndError)
{
    const QString app = FolderAccessProblem::appName();
    // A privacy block needs both EPERM and a protected folder: EACCES under Desktop and EPERM
    // under Pictures each give the plain message. A block names the protected folder (Desktop), a
    // plain failure the last component (Uploads).
    const struct {
        const char* folder;
        FileError error;
        bool privacy;
        QString message;
    } cases[] = {
        {"Desktop/Shoot/Uploads", wrappedPosix(EPERM), true, "The system is blocking " + app + " from the Desktop folder"},
        {"Documents", FileError::posix(EPERM), true, "The system is blocking " + app + " from the Documents folder"},
        {"Desktop/Shoot/Uploads", wrappedPosix(EACCES), false, "Can't read Uploads — The folder couldn't be opened."},
        {"Pictures/Uploads", wrappedPosix(EPERM), false, "Can't read Uploads — The folder couldn't be opened."},
        {"DesktopOld/Uploads", FileError::posix(EPERM), false,
         "Can't read Uploads — " + FileError::posix(EPERM).description},
    };
    for (const auto& c : cases) {
        const QUrl folder = underHome(QString::fromLatin1(c.folder));
        const auto problem = FolderAccessProblem::probe(folder, refusing(c.error));
        ASSERT_TRUE(problem) << c.folder;
        EXPECT_EQ(problem->isPrivacyBlock, c.privacy) << c.folder;
        EXPECT_EQ(problem->message, c.message) << c.folder;
        EXPECT_EQ(problem->advice().has_value(), c.privacy) << c.folder;
    }
    const auto blocked = FolderAccessProblem::probe(underHome("Desktop/Shoot/Uploads"), refusing(wrappedPosix(EPERM)));
    EXPECT_TRUE(blocked->advice()->startsWith("Turn on access to the Desktop folder for " + app));
}

TEST(UIKitFolderAccessProblem, ProtectedNamesMatchWholeComponentsUnderHomeOnly)
{
    const QString home = Platform::Folders::home();
    // The path is cleaned before matching, so Downloads/a/../b still counts as Downloads. Case
    // matters, home itself has no name, and /Desktop fails because it is not under home.
    const struct {
        QString path;
        std::optional<QString> name;
    } cases[] = {
        {home + "/Desktop", "Desktop"},
        {home + "/Downloads/a/../b", "Downloads"},
        {home + "/Documents/x", "Documents"},
        {home, std::nullopt},
        {home + "/DesktopOld", std::nullopt},
        {home + "/desktop", std::nullopt},
        {"/Desktop", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderAccessProblem::protectedFolderName(QUrl::fromLocalFile(c.path)), c.name) << c.path.toStdString();
}

TEST(UIKitFolderAccessProblem, MissingReadableAndEngineReportedFolders)
{
    QTemporaryDir dir;
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("gone"));
    // The lister would refuse with EPERM, so the empty result shows that a missing folder is
    // settled first.
    EXPECT_FALSE(FolderAccessProblem::probe(missing, refusing(FileError::posix(EPERM))));
    EXPECT_FALSE(FolderAccessProblem::probe(QUrl::fromLocalFile(dir.path())));

    // A file where the folder should be fails the listing.
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto notFolder = FolderAccessProblem::probe(QUrl::fromLocalFile(file.fileName()));
    ASSERT_TRUE(notFolder);
    EXPECT_TRUE(notFolder->message.startsWith("Can't read plain — "));

    int listed = 0;
    const FolderAccessProblem::Lister counting = [&listed](const QString&) {
        ++listed;
        return std::optional<FileError>();
    };
    // Without an engine error there is no problem and no listing, which the counter proves.
    EXPECT_FALSE(FolderAccessProblem::fromEngine(std::nullopt, missing, counting));
    EXPECT_EQ(listed, 0);
    // This lister finds nothing wrong, so the engine's text is kept word for word.
    const auto engine = FolderAccessProblem::fromEngine(QStringLiteral("queue folder offline"), missing, counting);
    EXPECT_EQ(engine, FolderAccessProblem(missing, "queue folder offline", false));
    // Here the listing itself fails, and that finding replaces the engine's text.
    const auto own = FolderAccessProblem::fromEngine(QStringLiteral("engine text"), QUrl::fromLocalFile(file.fileName()));
    EXPECT_EQ(own, notFolder);

    // A hand-made privacy block outside the protected folders has no advice; equality sees the flag.
    const FolderAccessProblem outside(missing, "blocked", true);
    EXPECT_FALSE(outside.advice());
    EXPECT_NE(outside, FolderAccessProblem(missing, "blocked", false));
}

TEST(UIKitFolderAccessProblem, OpeningPrivacySettingsOnlyLogs)
{
    KivoTest::LogCapture log;
    FolderAccessProblem::openPrivacySettings(QStringLiteral("uploads"));
    EXPECT_EQ(log.messages("uploads"), QStringList{"Open Privacy Settings tapped"});
}
