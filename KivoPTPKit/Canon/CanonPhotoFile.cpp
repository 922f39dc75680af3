/*
 * Writes a byte array to disk in two stages: the bytes go to a randomly named hidden file, and
 * only after write, flush and close have succeeded does that file move to the first free name.
 * Both names are in one folder, because rename and hard link cannot cross file systems. Every
 * failure after the hidden file is open tries to remove it. The two name helpers only build
 * strings, and writeExclusive() does not call them, so the caller must pass a finished file name.
 */
#include "KivoPTPKit/Canon/CanonPhotoFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace KivoPTPKit {

namespace {

QString posixErrorText(int code) {
    return QStringLiteral("POSIX#%1 — %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
}

// Moves `from` to `to` only if `to` does not exist. Returns 0 or an errno value.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // These codes mean the call or its flag is not supported here, so the fallbacks get a turn.
    // Any other error is final, including EEXIST, which tells the caller to try the next suffix.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
#endif
    // File systems without the no-replace rename: a hard link is created exclusively.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    const int linkErr = errno;
    if (linkErr == EEXIST) return EEXIST;
    // Last resort (FAT-like file systems): claim the name with an exclusive empty file of our
    // own, then replace that claim atomically.
    const int claim = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (claim < 0) return errno;
    ::close(claim);
    if (::rename(from.constData(), to.constData()) == 0) return 0;
    // Saved before the unlink, which may overwrite errno.
    const int renameErr = errno;
    ::unlink(to.constData());
    return renameErr;
}

bool writeAll(int fd, const char* data, qsizetype size, int* err) {
    while (size > 0) {
        // write() may accept fewer bytes than offered, so the loop advances by what was taken.
        // Without short writes, 20 MiB goes out as 8, 8 and 4 MiB.
        const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(size, 8 << 20)));
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QString withSuffix(const QString& name, int n) {
    if (n == 0) return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one, means there is no extension to keep last: "a.jpg" with 2
    // gives "a_2.jpg", while ".x" gives ".x_2".
    if (dot <= 0) return name + QStringLiteral("_%1").arg(n);
    return name.left(dot) + QStringLiteral("_%1").arg(n) + name.mid(dot);
}

} // namespace

QString CanonPhotoFile::fileName(const QDateTime& when, quint32 handle, const QString& extension) {
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date(); // QDate's fields are Gregorian
    const QTime t = local.time();
    return QString::asprintf("IMG_%04d%02d%02d_%02d%02d%02d_%08X.", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second(), handle)
        + extension;
}

QString CanonPhotoFile::sanitizedBaseName(const QString& cameraName) {
    QString base = cameraName;
    const int slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) base = base.mid(slash + 1);
    QString out;
    out.reserve(base.size());
    for (QChar c : base) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char(':')) continue;
        out.append(c);
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    out = out.trimmed();
    // The test counts UTF-8 bytes, but the cut keeps the last 100 UTF-16 units, so the extension
    // at the end survives.
    if (out.toUtf8().size() > 200) out = out.right(100);
    return out;
}

CanonPhotoFile::WriteResult CanonPhotoFile::writeExclusive(const QString& folder, const QString& name,
                                                           const QByteArray& bytes) {
    WriteResult result;
    if (!QDir().mkpath(folder)) {
        const int err = errno ? errno : EACCES;
        result.folderError = QStringLiteral("createDirectory failed for %1: %2").arg(folder, posixErrorText(err));
    }
    const QDir dir(folder);
    const QString tempPath = dir.filePath(QStringLiteral(".%1.%2.part")
                                              .arg(name)
                                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    const QByteArray tempNative = QFile::encodeName(tempPath);
    const int fd = ::open(tempNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = QStringLiteral("%1: %2").arg(dir.filePath(name), posixErrorText(errno));
        return result;
    }
    int err = 0;
    bool ok = writeAll(fd, bytes.constData(), bytes.size(), &err);
    // EINVAL means the file does not support syncing, and the write still counts as good.
    if (ok && ::fdatasync(fd) != 0 && errno != EINVAL) {
        err = errno;
        ok = false;
    }
    // Closes in every case, but keeps an earlier error instead of replacing it.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tempNative.constData());
        result.error = QStringLiteral("%1: %2").arg(dir.filePath(name), posixErrorText(err));
        return result;
    }
    // Tries the plain name, then "_1" to "_999". The move itself detects a taken name, so no other
    // writer can slip in between a check and the move.
    for (int n = 0; n < 1000; ++n) {
        const QString finalPath = dir.filePath(withSuffix(name, n));
        const int rc = renameNoReplace(tempNative, QFile::encodeName(finalPath));
        if (rc == 0) {
            result.path = finalPath;
            return result;
        }
        if (rc != EEXIST) {
            ::unlink(tempNative.constData());
            result.error = QStringLiteral("%1: %2").arg(finalPath, posixErrorText(rc));
            return result;
        }
    }
    ::unlink(tempNative.constData());
    result.error = QStringLiteral("%1: %2").arg(dir.filePath(name), posixErrorText(EEXIST));
    return result;
}

} // namespace KivoPTPKit
