/*
 * Checks how a photo gets its name and reaches the disk. A name is built from the local time and
 * an object number, or cleaned from one the camera gave, and the exclusive write then makes the
 * folder and stores the bytes under the first free name. An existing file or link is never written
 * through; the new photo gets a numbered suffix instead. The tests work in temporary folders and
 * read the files back, so they check the contents as well as the reported path.
 */
#include "KivoPTPKit/Canon/CanonPhotoFile.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <unistd.h>

using KivoPTPKit::CanonPhotoFile;

namespace {
// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// bytes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(CanonEnginePhotoFile, NameUsesAsciiDigitsWhateverTheLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept here to be restored at
    // the end.
    const QLocale saved;
    // This locale writes numbers with Arabic-Indic digits, so a date or number formatted through
    // the default locale would show up in the name.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime when(QDate(2025, 3, 14), QTime(10, 15, 2), Qt::LocalTime);
    EXPECT_EQ(CanonPhotoFile::fileName(when, 0x9000A1B2, QStringLiteral("jpg")),
              QStringLiteral("IMG_20250314_101502_9000A1B2.jpg"));
    QLocale::setDefault(saved);
}

TEST(CanonEnginePhotoFile, WritesExclusivelyAndNeverReplacesAFile)
{
    QTemporaryDir dir;
    // Neither level exists yet, so the write has to create the parent folder too.
    const QString folder = dir.filePath(QStringLiteral("nested/save"));
    const QString name = QStringLiteral("IMG_20250314_101502_00000001.jpg");

    const auto first = CanonPhotoFile::writeExclusive(folder, name, QByteArray("first photo"));
    ASSERT_TRUE(first.ok()) << first.error.value_or(QString()).toStdString();
    EXPECT_EQ(first.path, QDir(folder).filePath(name));

    const auto second = CanonPhotoFile::writeExclusive(folder, name, QByteArray("second photo"));
    ASSERT_TRUE(second.ok());
    // The suffix goes before the extension, so the file keeps its type.
    EXPECT_EQ(second.path, QDir(folder).filePath(QStringLiteral("IMG_20250314_101502_00000001_1.jpg")));

    EXPECT_EQ(readAll(first.path), QByteArray("first photo"));
    EXPECT_EQ(readAll(second.path), QByteArray("second photo"));
    // Only the two photos: no temporary file stays behind, hidden or not.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(CanonEnginePhotoFile, APlantedLinkUnderTheNameIsNotFollowed)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    const QString folder = dir.filePath(QStringLiteral("save"));
    QDir().mkpath(folder);
    // The link already holds the wanted name, and following it would overwrite the victim file.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(QDir(folder).filePath(QStringLiteral("IMG_x.jpg"))).constData()),
              0);
    const auto result = CanonPhotoFile::writeExclusive(folder, QStringLiteral("IMG_x.jpg"), QByteArray("photo"));
    ASSERT_TRUE(result.ok());
    // A link counts as a taken name, just as a file does, so the photo moves on to the next one.
    EXPECT_EQ(result.path, QDir(folder).filePath(QStringLiteral("IMG_x_1.jpg")));
    EXPECT_EQ(readAll(victim), QByteArray("keep me"));
}

TEST(CanonEnginePhotoFile, AFolderThatCannotBeMadeIsAFailure)
{
    QTemporaryDir dir;
    // A plain file stands where the folder should be, so the folder cannot be made.
    const QString blocker = dir.filePath(QStringLiteral("notafolder"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const auto result = CanonPhotoFile::writeExclusive(blocker, QStringLiteral("IMG_a.jpg"), QByteArray("photo"));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.folderError.has_value());
    // Error 20 is ENOTDIR on Linux: a part of the path is not a directory.
    EXPECT_TRUE(result.error.value_or(QString()).contains(QStringLiteral("POSIX#20"))) << result.error.value_or(QString()).toStdString();
    EXPECT_TRUE(result.path.isEmpty());
}

TEST(CanonEnginePhotoFile, SanitizedBaseNames)
{
    struct Case { const char* in; const char* out; };
    // Both kinds of slash separate folders and only the last part is kept. Leading dots and
    // control characters are dropped, so "..hidden" becomes "hidden", and a name with nothing left
    // comes back empty.
    for (const Case& c : {Case{"IMG_0001.CR3", "IMG_0001.CR3"}, Case{"../../etc/passwd", "passwd"},
                          Case{"DCIM\\100CANON\\IMG_2.JPG", "IMG_2.JPG"}, Case{"..hidden", "hidden"},
                          Case{"bad\x01name\x7f.jpg", "badname.jpg"}, Case{"/", ""}}) {
        EXPECT_EQ(CanonPhotoFile::sanitizedBaseName(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
}
