/*
 * Exercises the listing and clearing of a scratch folder against real files in temporary
 * directories. A listing object remembers the problem it last reported, so one object is called
 * repeatedly on one path while the captured log shows which calls added a line. Removal and error
 * texts come from static calls, judged by what they return and what is left on disk. Expected
 * messages take ENOENT and ENOTDIR from the system headers instead of fixed numbers.
 */
#include "KivoPTPKit/Engine/ScratchFolderListing.h"

#include "TestSupport/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace KivoPTPKit;

namespace {
void touch(const QString& path)
{
    QFile f(path);
    // ASSERT returns from this helper only: a failed open marks the test as failed, but the
    // calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

struct ScratchFixture : ::testing::Test {
    QTemporaryDir dir;
    // Info level, because the recovery line is logged at info and has to be captured along with
    // the errors.
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};
} // namespace

using ScratchFolderListingList = ScratchFixture;

TEST_F(ScratchFolderListingList, ListsVisibleEntriesOnly)
{
    touch(dir.filePath("IMG_1.JPG"));
    touch(dir.filePath(".hidden"));
    QDir(dir.path()).mkdir("sub");
    // A visible file one level down: it must not turn up in the names, which shows that the
    // listing does not descend.
    touch(dir.filePath("sub/inner.jpg"));
    ScratchFolderListing listing(QStringLiteral("ptp.download"));
    const auto entries = listing.list(dir.path());
    ASSERT_TRUE(entries);
    QStringList names;
    for (const auto& url : *entries) names.append(url.fileName());
    // Sorted so that the comparison does not depend on the order in which entries are listed.
    names.sort();
    EXPECT_EQ(names, (QStringList{"IMG_1.JPG", "sub"}));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(ScratchFolderListingList, ReportsEachDistinctProblemOnceAndTheRecoveryOnce)
{
    ScratchFolderListing listing(QStringLiteral("sony.download"));
    const QString missing = dir.filePath("gone");
    // Three identical failures, of which only the first may add a line.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(listing.list(missing));
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, KivoLog::LogLevel::error);
    EXPECT_EQ(entries[0].category, QStringLiteral("sony.download"));
    EXPECT_EQ(entries[0].message,
              QStringLiteral("scratch folder unreadable: %1 — POSIX#%2; photos in it are invisible").arg(missing).arg(ENOENT));
    EXPECT_EQ(listing.problem(), QStringLiteral("POSIX#%1").arg(ENOENT));

    // A different error is reported again (a file where the folder should be).
    touch(missing);
    EXPECT_FALSE(listing.list(missing));
    entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    // The path now exists but is no folder, so the error moves from ENOENT to ENOTDIR and counts
    // as a new problem.
    EXPECT_TRUE(entries[1].message.contains(QStringLiteral("POSIX#%1").arg(ENOTDIR)));

    // The plain file has to go first, as mkdir cannot create a folder under a name already taken.
    QFile::remove(missing);
    QDir(dir.path()).mkdir("gone");
    touch(dir.filePath("gone/a.jpg"));
    touch(dir.filePath("gone/b.jpg"));
    EXPECT_TRUE(listing.list(missing));
    // The second success adds nothing: two errors and one recovery make the three entries.
    EXPECT_TRUE(listing.list(missing));
    entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].level, KivoLog::LogLevel::info);
    EXPECT_EQ(entries[2].message, QStringLiteral("scratch folder readable again (2 file(s)): %1").arg(missing));
    EXPECT_FALSE(listing.problem());
}

TEST(ScratchFolderListingRemove, CountsAndNamesTheFirstFailure)
{
    QTemporaryDir dir;
    touch(dir.filePath("a.jpg"));
    touch(dir.filePath("c.jpg"));
    const QList<QUrl> urls{QUrl::fromLocalFile(dir.filePath("a.jpg")), QUrl::fromLocalFile(dir.filePath("b.jpg")),
                           QUrl::fromLocalFile(dir.filePath("c.jpg"))};
    // b.jpg was never created, so its removal fails between two that succeed; a count of 2 shows
    // that the work goes on after a failure.
    const auto [removed, summary] = ScratchFolderListing::remove(urls);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(summary, QStringLiteral("cleared 2 of 3; 1 failed — first: b.jpg POSIX#%1").arg(ENOENT));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.jpg")));

    EXPECT_EQ(ScratchFolderListing::remove({}).second, QStringLiteral("cleared 0 of 0"));
}

TEST(ScratchFolderListingRemove, RemovesALinkNotItsTarget)
{
    QTemporaryDir dir;
    touch(dir.filePath("target.jpg"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("target.jpg")).constData(),
                        QFile::encodeName(dir.filePath("link.jpg")).constData()),
              0);
    EXPECT_EQ(ScratchFolderListing::remove({QUrl::fromLocalFile(dir.filePath("link.jpg"))}).first, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("target.jpg")));
}

TEST(ScratchFolderListingErrors, FileErrorText)
{
    using FileError = ScratchFolderListing::FileError;
    EXPECT_EQ(ScratchFolderListing::fileErrorText(FileError::posix(13)), QStringLiteral("POSIX#13"));
    // An outer error with its own text, wrapping a POSIX one as its cause.
    FileError wrapped{QStringLiteral("KivoFile"), 4, std::make_shared<FileError>(FileError::posix(28)),
                      QStringLiteral("card full")};
    EXPECT_EQ(ScratchFolderListing::fileErrorText(wrapped), QStringLiteral("KivoFile#4 (underlying POSIX#28)"));
    // The detail adds each error's description; a POSIX one is the system's text for errno.
    EXPECT_EQ(ScratchFolderListing::fileErrorDetail(wrapped),
              "KivoFile#4 card full (underlying: POSIX#28 " + QString::fromLocal8Bit(std::strerror(28)) + ")");
    EXPECT_EQ(ScratchFolderListing::fileErrorDetail(FileError::posix(13)),
              "POSIX#13 " + QString::fromLocal8Bit(std::strerror(13)));
}
