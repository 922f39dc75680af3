/*
 * Decides whether a path may be used as a file and loads such a file whole into memory. Both entry
 * points share one test of type and size: problem() applies it to what the path names now, read()
 * to the descriptor it has already opened, so read() relies on no earlier check. Failures come
 * back as text, from the test or from errno.
 */
#include "Platform/OwnFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::OwnFile {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

std::optional<QString> judge(const struct stat& st, qint64 maxBytes)
{
    if (!S_ISREG(st.st_mode)) return kindOf(st.st_mode);
    // The limit itself still passes; the division drops the remainder, so 8'388'608 reads as "8
    // MB".
    if (st.st_size > maxBytes)
        return QStringLiteral("larger than ") + QString::number(maxBytes / 1'000'000) + QStringLiteral(" MB");
    return std::nullopt;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

std::optional<QString> problem(const QString& path, qint64 maxBytes)
{
    struct stat st {};
    // stat follows links: a link to a regular file is the file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;  // nothing there yet (or a dangling link): created on write
        return errnoText(errno);
    }
    return judge(st, maxBytes);
}

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why)
{
    const auto fail = [why](QString reason) -> std::optional<QByteArray> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // O_NONBLOCK makes opening a pipe without a writer return at once; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return QByteArray();
        return fail(errnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return fail(errnoText(error));
    }
    if (auto reason = judge(st, maxBytes)) {
        ::close(fd);
        return fail(*reason);
    }
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    // One read may deliver less than asked; bytes appended after fstat() are not read, so the size
    // limit holds.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(errnoText(error));
        }
        if (n == 0) break;  // the file shrank meanwhile
        got += n;
    }
    ::close(fd);
    // If 100 bytes were expected and 60 came, this drops the 40 never filled.
    bytes.truncate(got);
    return bytes;
}

} // namespace Platform::OwnFile
