// The streaming photo writer: bytes in blocks on the thread pool, a hidden temporary file,
// the size check and a final name that never replaces a file or follows a link.

#include "Platform/PhotoFileWriter.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using Platform::PhotoFileWriter;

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

TEST(PhotoFileWriter, SanitizedBaseNames)
{
    struct Case { const char* in; const char* out; };
    for (const Case& c : {Case{"IMG_0001.CR3", "IMG_0001.CR3"}, Case{"../../etc/passwd", "passwd"},
                          Case{"DCIM\\100CANON\\IMG_2.JPG", "IMG_2.JPG"}, Case{"..hidden", "hidden"},
                          Case{"bad\x01name\x7f.jpg", "badname.jpg"}, Case{"/", ""}, Case{"a:b.jpg", "ab.jpg"}}) {
        EXPECT_EQ(Platform::PhotoFileName::sanitizedBaseName(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
}
