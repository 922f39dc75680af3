// The streaming photo writer: bytes in blocks on the thread pool, a hidden temporary file,
// the size check and a final name that never replaces a file or follows a link.

#include "Platform/PhotoFileWriter.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

using Platform::PhotoFileWriter;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's figure of the bytes the program holds (its allocator_interface.h, which
// this compiler does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

QByteArray pattern(qsizetype n, int seed = 7)
{
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 131 + seed) & 0xFF);
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList everything(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Small blocks and a short queue, so that every test crosses many blocks and waits for room.
PhotoFileWriter::Options smallBlocks() { return {4096, 2}; }

bool put(PhotoFileWriter& writer, const QByteArray& bytes)
{
    return writer.write(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

} // namespace

TEST(PhotoFileWriter, StreamsThroughAHiddenFileAndNeverReplacesAFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nested/save"));
    const QString name = QStringLiteral("IMG_20250314_101502_00000001.jpg");
    const QByteArray first = pattern(100'000, 1), second = pattern(9'000, 2), third = pattern(1, 3);

    PhotoFileWriter a(folder, smallBlocks());
    ASSERT_TRUE(a.isOpen());
    EXPECT_FALSE(a.folderError());
    ASSERT_TRUE(put(a, first));
    // Nothing under a final name while the bytes arrive: only the hidden temporary file.
    EXPECT_EQ(everything(folder), QStringList{QFileInfo(a.temporaryPath()).fileName()});
    EXPECT_TRUE(QFileInfo(a.temporaryPath()).fileName().startsWith(QLatin1Char('.')));
    const auto r1 = a.finish(name, quint64(first.size()));
    ASSERT_TRUE(r1.ok()) << r1.error.value_or(QString()).toStdString();
    EXPECT_EQ(r1.path, QDir(folder).filePath(name));

    // A taken name gets the first free suffix: table of the first suffix number.
    struct Case { int firstSuffix; QByteArray bytes; const char* expected; };
    const Case cases[] = {{1, second, "IMG_20250314_101502_00000001_1.jpg"}, {2, third, "IMG_20250314_101502_00000001_2.jpg"}};
    for (const Case& c : cases) {
        PhotoFileWriter w(folder, smallBlocks());
        ASSERT_TRUE(put(w, c.bytes));
        const auto r = w.finish(name, std::nullopt, PhotoFileWriter::OnCollision::suffix, c.firstSuffix);
        ASSERT_TRUE(r.ok()) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(QFileInfo(r.path).fileName(), QString::fromLatin1(c.expected));
        EXPECT_EQ(readAll(r.path), c.bytes);
    }
    EXPECT_EQ(readAll(r1.path), first);
    // The three photos and nothing else: no temporary file stays behind.
    EXPECT_EQ(everything(folder).size(), 3);
}

TEST(PhotoFileWriter, ShortOrLongTransferLeavesNoFile)
{
    struct Case { const char* name; qsizetype written; std::optional<quint64> expected; };
    const Case cases[] = {
        {"short", 5000, 6000},
        {"empty", 0, 10},
        {"longer than expected", 7000, 6999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        PhotoFileWriter w(dir.path(), smallBlocks());
        ASSERT_TRUE(put(w, pattern(c.written)));
        const auto r = w.finish(QStringLiteral("IMG_a.jpg"), c.expected);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.value_or(QString()).contains(QStringLiteral("size mismatch"))) << r.error.value_or(QString()).toStdString();
        EXPECT_TRUE(r.path.isEmpty());
        EXPECT_TRUE(everything(dir.path()).isEmpty()) << everything(dir.path()).join(QLatin1Char(' ')).toStdString();
    }
    // The name, made from the camera's, reaches the error text as it is, "%" and all.
    QTemporaryDir dir;
    PhotoFileWriter w(dir.path(), smallBlocks());
    ASSERT_TRUE(put(w, pattern(5000)));
    const QString error = w.finish(QStringLiteral("IMG_%2%1.jpg"), 6000).error.value_or(QString());
    EXPECT_EQ(error, QDir(dir.path()).filePath(QStringLiteral("IMG_%2%1.jpg: size mismatch — 5000 bytes on disk, 5000 taken, 6000 expected")));
}

TEST(PhotoFileWriter, UnfinishedOrDiscardedWriterLeavesNoFile)
{
    QTemporaryDir dir;
    {
        PhotoFileWriter dropped(dir.path(), smallBlocks());
        ASSERT_TRUE(put(dropped, pattern(50'000)));
    }
    PhotoFileWriter discarded(dir.path(), smallBlocks());
    ASSERT_TRUE(put(discarded, pattern(50'000)));
    discarded.discard();
    EXPECT_FALSE(discarded.isOpen());
    EXPECT_FALSE(put(discarded, pattern(10)));
    EXPECT_TRUE(everything(dir.path()).isEmpty());
}

// The engines finish or discard a file on the thread pool and drop their last reference on the
// GUI thread: the blocks' memory (several MiB) is handed back where the file was finished or
// discarded, so that the drop frees nothing worth a pause.
TEST(PhotoFileWriter, TheBlocksGoWhereTheFileIsFinishedNotWhereTheLastReferenceIs)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t block = std::size_t(1) << 20;   // the engines' block size
    // A discard may come while a producer still fills its block: that one block stays its own.
    struct Case { const char* name; std::function<void(PhotoFileWriter&)> end; std::size_t mostFreedOnDrop; };
    const Case cases[] = {
        {"finished", [](PhotoFileWriter& w) { EXPECT_TRUE(w.finish(QStringLiteral("IMG_a.jpg"), std::nullopt).ok()); }, 64 * 1024},
        {"finished short", [](PhotoFileWriter& w) { EXPECT_FALSE(w.finish(QStringLiteral("IMG_b.jpg"), quint64(1) << 30).ok()); }, 64 * 1024},
        {"discarded", [](PhotoFileWriter& w) { w.discard(); }, block + 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto writer = std::make_shared<PhotoFileWriter>(dir.path(), PhotoFileWriter::Options{block, 4});
        ASSERT_TRUE(put(*writer, pattern(qsizetype(3 * block + 512))));
        std::thread([&] { c.end(*writer); }).join();
        QThreadPool::globalInstance()->waitForDone();   // no write job holds the writer any more
        const std::size_t before = __sanitizer_get_current_allocated_bytes();
        writer.reset();
        const std::size_t after = __sanitizer_get_current_allocated_bytes();
        EXPECT_LT(before > after ? before - after : 0, c.mostFreedOnDrop);
    }
#else
    GTEST_SKIP() << "needs the address sanitizer's allocator figures";
#endif
}

TEST(PhotoFileWriter, APlantedLinkUnderTheNameIsNeverWrittenThrough)
{
    for (const auto mode : {PhotoFileWriter::OnCollision::suffix, PhotoFileWriter::OnCollision::replace}) {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("keep me");
        v.close();
        const QString folder = dir.filePath(QStringLiteral("save"));
        QDir().mkpath(folder);
        const QString link = QDir(folder).filePath(QStringLiteral("IMG_x.jpg"));
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);

        PhotoFileWriter w(folder, smallBlocks());
        ASSERT_TRUE(put(w, QByteArray("photo")));
        const auto r = w.finish(QStringLiteral("IMG_x.jpg"), 5, mode);
        ASSERT_TRUE(r.ok()) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(readAll(victim), QByteArray("keep me"));
        EXPECT_EQ(readAll(r.path), QByteArray("photo"));
        EXPECT_FALSE(QFileInfo(r.path).isSymLink());
        EXPECT_EQ(QFileInfo(r.path).fileName(),
                  mode == PhotoFileWriter::OnCollision::suffix ? QStringLiteral("IMG_x_1.jpg") : QStringLiteral("IMG_x.jpg"));
    }
}

TEST(PhotoFileWriter, AFolderThatCannotBeMadeIsAFailure)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("notafolder"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    PhotoFileWriter w(blocker);
    EXPECT_FALSE(w.isOpen());
    EXPECT_TRUE(w.folderError().has_value());
    EXPECT_TRUE(w.failure().has_value());
    EXPECT_FALSE(put(w, QByteArray("photo")));
    const auto r = w.finish(QStringLiteral("IMG_a.jpg"), std::nullopt);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.value_or(QString()).contains(QStringLiteral("POSIX#20"))) << r.error.value_or(QString()).toStdString();
    EXPECT_TRUE(r.path.isEmpty());
}

TEST(PhotoFileWriter, ProducerOnTheGuiThreadWaitsForRoomAndKeepsOrder)
{
    // A producer that reads straight into the writer's room, awaiting ready() before each
    // piece, as the PTP/IP channel does: the pool writes behind it, in order.
    QTemporaryDir dir;
    auto writer = std::make_shared<PhotoFileWriter>(dir.path(), PhotoFileWriter::Options{4096, 1});
    const QByteArray content = pattern(300'000);
    auto produce = [](std::shared_ptr<PhotoFileWriter> w, QByteArray bytes) -> QCoro::Task<bool> {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            co_await w->ready();
            const auto span = w->room(std::size_t(std::min<qsizetype>(1000, bytes.size() - offset)));
            if (span.empty()) co_return false;
            std::memcpy(span.data(), bytes.constData() + offset, span.size());
            if (!w->commit(span.size())) co_return false;
            offset += qsizetype(span.size());
        }
        co_return true;
    };
    const auto produced = KivoTest::runTask(produce(writer, content));
    ASSERT_TRUE(produced.has_value());
    EXPECT_TRUE(*produced);
    EXPECT_EQ(writer->size(), quint64(content.size()));
    const auto r = writer->finish(QStringLiteral("IMG_b.jpg"), quint64(content.size()));
    ASSERT_TRUE(r.ok()) << r.error.value_or(QString()).toStdString();
    EXPECT_EQ(readAll(r.path), content);
}

// Camera names reduced to one plain name that shows what it is and fits the file system's 255
// bytes: cut on a character boundary (never between a letter and its mark, never inside a
// character), extension kept.
TEST(PhotoFileWriter, SanitizedBaseNames)
{
    const QString cjk(1, QChar(0x5199)), accented = QStringLiteral("e\u0301"), camera = QStringLiteral("\U0001F4F7");
    auto times = [](const QString& s, int n) { return s.repeated(n); };
    struct Case {
        const char* what;
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("IMG_0001.CR3"), QStringLiteral("IMG_0001.CR3")},
        {"path", QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {"card path", QStringLiteral("DCIM\\100CANON\\IMG_2.JPG"), QStringLiteral("IMG_2.JPG")},
        {"leading dots", QStringLiteral("..hidden"), QStringLiteral("hidden")},
        {"only dots", QStringLiteral("...."), QString()},
        {"dots and a space", QStringLiteral(". .jpg"), QStringLiteral("jpg")},
        {"empty", QString(), QString()},
        {"root", QStringLiteral("/"), QString()},
        {"colon", QStringLiteral("a:b.jpg"), QStringLiteral("ab.jpg")},
        {"C0 and DEL", QStringLiteral("bad\x01name\x7f.jpg"), QStringLiteral("badname.jpg")},
        {"C1", QStringLiteral("DSC\u0085\u009B01.JPG"), QStringLiteral("DSC01.JPG")},
        {"bidi override", QStringLiteral("DSC\u202Egpj.exe.JPG"), QStringLiteral("DSCgpj.exe.JPG")},
        {"bidi isolates and marks", QStringLiteral("\u2066a\u2069\u200E\u200Fb\u202A\u202Bc\u202C\u202Dd.jpg"),
         QStringLiteral("abcd.jpg")},
        {"zero-width, BOM, soft hyphen, separators", QStringLiteral("\u200BD\uFEFFS\u00ADC\u2060\u2028\u2029.jpg"),
         QStringLiteral("DSC.jpg")},
        {"half a character", QString(QChar(0xD800)) + QStringLiteral("x.jpg"), QStringLiteral("x.jpg")},
        {"250 CJK characters", times(cjk, 250) + QStringLiteral(".JPG"), times(cjk, 83) + QStringLiteral(".JPG")},
        {"letters with marks", times(accented, 100) + QStringLiteral(".jpg"), times(accented, 83) + QStringLiteral(".jpg")},
        {"characters beyond 16 bits", times(camera, 70) + QStringLiteral(".jpg"), times(camera, 62) + QStringLiteral(".jpg")},
        {"no extension", QString(300, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {"a tail too long for an extension", QStringLiteral("a.") + QString(300, QLatin1Char('b')),
         QStringLiteral("a.") + QString(253, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        const QString out = Platform::PhotoFileName::sanitizedBaseName(c.in);
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_LE(out.toUtf8().size(), 255) << c.what;
    }
    // A suffix for a taken name still fits: the stem makes room.
    const QString full = QString(251, QLatin1Char('a')) + QStringLiteral(".jpg");
    EXPECT_EQ(Platform::PhotoFileName::withSuffix(full, 12), QString(248, QLatin1Char('a')) + QStringLiteral("_12.jpg"));
    EXPECT_EQ(Platform::PhotoFileName::withSuffix(QStringLiteral("IMG_1.jpg"), 2), QStringLiteral("IMG_1_2.jpg"));
}

// A name the file system refuses for itself goes under the fallback name at once, saying why;
// a failure of the folder itself is not taken for one.
TEST(PhotoFileWriter, ANameRefusedForItselfGoesUnderTheFallbackName)
{
    QTemporaryDir dir;
    const QByteArray bytes = pattern(20'000, 9);
    const struct {
        const char* what;
        QString name;
        QString why;
    } cases[] = {
        {"too long", QString(300, QLatin1Char('n')) + QStringLiteral(".jpg"), QStringLiteral("POSIX#%1").arg(ENAMETOOLONG)},
        {"not a plain name", QStringLiteral("../x.jpg"), QStringLiteral("not a plain file name")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoFileWriter writer(dir.path(), smallBlocks());
        ASSERT_TRUE(put(writer, bytes));
        const QString own = QStringLiteral("IMG_own_%1.jpg").arg(++n);
        const auto r = writer.finish(c.name, quint64(bytes.size()), PhotoFileWriter::OnCollision::suffix, 1, true, false, own);
        ASSERT_TRUE(r.ok()) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(r.path, dir.filePath(own));
        ASSERT_TRUE(r.refusedName.has_value());
        EXPECT_TRUE(r.refusedName->startsWith(c.why)) << r.refusedName->toStdString();
        EXPECT_EQ(readAll(r.path), bytes);
    }
    EXPECT_EQ(everything(dir.path()).size(), 2) << everything(dir.path()).join(QLatin1Char(' ')).toStdString();

    // The folder went away under the writer: that is no name's fault, and nothing is renamed.
    const QString folder = dir.filePath(QStringLiteral("going"));
    PhotoFileWriter gone(folder, smallBlocks());
    ASSERT_TRUE(put(gone, bytes));
    ASSERT_TRUE(QDir().rename(folder, dir.filePath(QStringLiteral("moved"))));
    const auto r = gone.finish(QStringLiteral("IMG_1.jpg"), std::nullopt, PhotoFileWriter::OnCollision::suffix, 1, true, false,
                               QStringLiteral("IMG_own.jpg"));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.errorCode, ENOENT);
    EXPECT_FALSE(r.refusedName.has_value());
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("moved"))).entryList(QDir::Files).isEmpty());
}

// A whole file whose name cannot be given (here a name longer than the file system allows, which
// fails also for root) stays hidden when asked, and is named later without being written again.
TEST(PhotoFileWriter, AWholeFileThatCannotBeNamedIsKeptAndNamedLater)
{
    QTemporaryDir dir;
    const QByteArray bytes = pattern(30'000, 5);
    const QString tooLong = QString(300, QLatin1Char('n')) + QStringLiteral(".jpg");

    PhotoFileWriter dropped(dir.path(), smallBlocks());
    ASSERT_TRUE(put(dropped, bytes));
    const auto lost = dropped.finish(tooLong, std::nullopt);
    EXPECT_FALSE(lost.ok());
    EXPECT_TRUE(lost.kept.isEmpty());
    EXPECT_TRUE(everything(dir.path()).isEmpty()) << "without keepWhole nothing stays";

    PhotoFileWriter keeping(dir.path(), smallBlocks());
    ASSERT_TRUE(put(keeping, bytes));
    const auto kept = keeping.finish(tooLong, quint64(bytes.size()), PhotoFileWriter::OnCollision::suffix, 1, true, true);
    ASSERT_FALSE(kept.ok());
    EXPECT_TRUE(kept.error->contains(QStringLiteral("POSIX#%1").arg(ENAMETOOLONG))) << kept.error->toStdString();
    ASSERT_FALSE(kept.kept.isEmpty());
    EXPECT_TRUE(QFileInfo(kept.kept).fileName().startsWith(QLatin1Char('.')));
    EXPECT_TRUE(kept.kept.endsWith(QStringLiteral(".kept"))) << "not taken for a partial file at the next start";
    EXPECT_EQ(readAll(kept.kept), bytes);

    // Naming fails again: it stays kept.
    const auto again = PhotoFileWriter::nameKept(kept.kept, tooLong);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.kept, kept.kept);
    EXPECT_EQ(readAll(kept.kept), bytes);

    // With a fallback name it is named at once.
    PhotoFileWriter other(dir.path(), smallBlocks());
    ASSERT_TRUE(put(other, bytes));
    const auto keptToo = other.finish(tooLong, std::nullopt, PhotoFileWriter::OnCollision::suffix, 1, true, true);
    ASSERT_FALSE(keptToo.kept.isEmpty());
    const auto fallen = PhotoFileWriter::nameKept(keptToo.kept, tooLong, 2, QStringLiteral("IMG_own.jpg"));
    ASSERT_TRUE(fallen.ok()) << fallen.error.value_or(QString()).toStdString();
    EXPECT_EQ(QFileInfo(fallen.path).fileName(), QStringLiteral("IMG_own.jpg"));
    EXPECT_TRUE(fallen.refusedName.has_value());
    EXPECT_EQ(readAll(fallen.path), bytes);
    ASSERT_TRUE(QFile::remove(fallen.path));

    // A taken name gets a suffix; nothing else is left.
    QFile taken(dir.filePath(QStringLiteral("IMG_k.jpg")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    const auto named = PhotoFileWriter::nameKept(kept.kept, QStringLiteral("IMG_k.jpg"), 2);
    ASSERT_TRUE(named.ok()) << named.error.value_or(QString()).toStdString();
    EXPECT_EQ(QFileInfo(named.path).fileName(), QStringLiteral("IMG_k_2.jpg"));
    EXPECT_EQ(readAll(named.path), bytes);
    EXPECT_EQ(everything(dir.path()).size(), 2);
}

// At start only the partial files of an earlier run go; photos, kept whole files and what a
// link points to stay.
TEST(PhotoFileWriter, LeftoversOfAnEarlierRunAreRemovedAndNothingElse)
{
    QTemporaryDir dir, elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target.jpg"));
    const struct {
        const char* name;
        bool goes;
    } entries[] = {
        {".kivo-00000000000000aa.part", true},
        {".kivo-00000000000000bb.part", true},
        {".kivo-00000000000000cc.kept", false},
        {"IMG_0001.jpg", false},
        {"photo.part", false},
    };
    for (const auto& e : entries) {
        QFile f(dir.filePath(QString::fromLatin1(e.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep me");
    t.close();
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral(".kivo-00000000000000dd.part"))));

    EXPECT_EQ(PhotoFileWriter::removeLeftovers(dir.path()), 3);
    for (const auto& e : entries)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(e.name))), !e.goes) << e.name;
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral(".kivo-00000000000000dd.part"))).isSymLink());
    EXPECT_EQ(readAll(target), QByteArray("keep me"));
    EXPECT_EQ(PhotoFileWriter::removeLeftovers(dir.filePath(QStringLiteral("missing"))), 0);
}

// A quit in the middle of a download removes the open writers' temporary files; finished
// photos stay.
TEST(PhotoFileWriter, AQuitRemovesTheTemporaryFilesOfOpenWriters)
{
    QTemporaryDir dir;
    PhotoFileWriter done(dir.path(), smallBlocks());
    ASSERT_TRUE(put(done, pattern(10'000)));
    ASSERT_TRUE(done.finish(QStringLiteral("IMG_done.jpg"), std::nullopt).ok());
    PhotoFileWriter open1(dir.path(), smallBlocks()), open2(dir.path(), smallBlocks());
    ASSERT_TRUE(put(open1, pattern(20'000)));
    ASSERT_EQ(everything(dir.path()).size(), 3);

    EXPECT_GE(PhotoFileWriter::removeOpenTemporaries(), 2);
    EXPECT_EQ(everything(dir.path()), QStringList{QStringLiteral("IMG_done.jpg")});
    // A writer whose file went cannot name it.
    EXPECT_FALSE(open1.finish(QStringLiteral("IMG_late.jpg"), std::nullopt).ok());
    EXPECT_EQ(everything(dir.path()), QStringList{QStringLiteral("IMG_done.jpg")});
}
