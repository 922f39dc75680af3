#pragma once
// Writes one downloaded object into a save folder as its bytes arrive, without ever harming
// another file. The bytes go to a hidden temporary file in the target folder
// (".kivo-<random>.part", created exclusively, never through a link); blocks are written on
// the thread pool in order while the next ones arrive, so memory stays a few blocks whatever
// the object's size. finish() then checks the size, flushes the file to disk and gives it its
// final name only where that name is free (a taken name gets "_1", "_2" … before its
// extension), so a crash or a short transfer never leaves a truncated photo under a final
// name, and an existing file is never written over.
//
// Threads: construction, finish() and discard() block (file-system calls): run them on a
// worker or the thread pool, never on the GUI thread. The DataSink side follows DataSink's
// rules. An unfinished writer removes its temporary file when it is destroyed.

#include "Platform/DataSink.h"
#include "Platform/PhotoFileName.h"

#include <QString>
#include <memory>
#include <optional>

namespace Platform {

class PhotoFileWriter final : public DataSink {
public:
    enum class OnCollision {
        suffix,   // a taken name gets the first free "_<n>"
        replace,  // the file takes the name's place (the old entry, link or file, is replaced, never written through)
    };
    struct Options {
        std::size_t blockSize = std::size_t(1) << 20;
        int maxQueuedBlocks = 4;  // blocks waiting for the disk before producers wait
    };
    struct Result {
        QString path;                 // the final path (empty on failure)
        std::optional<QString> error; // "<path>: POSIX#<code> — <text>" or what else went wrong
        // With `keepWhole`: the hidden file that still holds the whole object, flushed to disk,
        // when only giving it its name failed; nameKept() names it later.
        QString kept = QString();
        int errorCode = 0;            // the system's code (errno) of `error`; 0 when it has none
        // The name asked for was refused for itself and the file went under the fallback name
        // (or failed under it as well): why ("POSIX#<code> — <text>", "not a plain file name").
        std::optional<QString> refusedName = std::nullopt;
        bool ok() const { return !error.has_value(); }
    };

    // Whether a system error code refuses a name for what it is rather than the folder: too
    // long, not representable in the file system's encoding, or holding characters it does
    // not take.
    static bool refusesName(int code);

    // Creates `folder` when missing (a failure is kept in folderError() and creating the
    // temporary file is still tried) and the hidden temporary file in it. Blocking.
    explicit PhotoFileWriter(QString folder);
    PhotoFileWriter(QString folder, Options options);
    ~PhotoFileWriter() override;
    PhotoFileWriter(const PhotoFileWriter&) = delete;
    PhotoFileWriter& operator=(const PhotoFileWriter&) = delete;

    QString folder() const;
    // "createDirectory failed for <folder>: POSIX#<code> — <text>" when the folder could not be made.
    std::optional<QString> folderError() const;
    // True while the temporary file is open and nothing has failed.
    bool isOpen() const;
    // The first failure: the temporary file could not be created or a write failed.
    std::optional<QString> failure() const override;
    QString temporaryPath() const;

    // DataSink.
    bool write(const std::uint8_t* data, std::size_t length) override;
    std::span<std::uint8_t> room(std::size_t wanted) override;
    bool commit(std::size_t filled) override;
    quint64 size() const override;
    QCoro::Task<> ready() override;

    // Waits for every block, checks that the file holds exactly the bytes taken (and
    // `expectedSize` when given), flushes it to disk and moves it to `name` in the folder.
    // When the file system refuses `name` for itself (refusesName(), or not a plain name) and a
    // `fallbackName` is given, the file takes that name instead, at once (Result::refusedName
    // says why). Any failure removes the temporary file, except with `keepWhole` a failure to
    // name a file that is whole and on disk: it stays, hidden, in Result::kept. Blocking; call
    // once. `durable` false skips the flush to disk: for copies that can be fetched again from
    // the camera (the item downloads into the private temporary folder), never for saved photos.
    Result finish(QString name, std::optional<quint64> expectedSize, OnCollision onCollision = OnCollision::suffix,
                  int firstSuffix = 1, bool durable = true, bool keepWhole = false, QString fallbackName = QString());
    // Gives a file kept by finish() `name` in its folder (the first free "_<n>" from
    // `firstSuffix` on when taken; `fallbackName` as in finish()); on failure the kept file
    // stays as it is. Blocking.
    static Result nameKept(const QString& keptPath, const QString& name, int firstSuffix = 1,
                           const QString& fallbackName = QString());

    // Removes the hidden temporary files (".kivo-….part") that a killed or interrupted run left
    // in `folder`; only while no other process can be writing there (the instance lock is held).
    // Returns how many went. Blocking.
    static int removeLeftovers(const QString& folder);
    // Removes the temporary files of every writer still open in this process (a quit in the
    // middle of a download); those writers then fail. Returns how many went.
    static int removeOpenTemporaries();
    // Drops what was written and removes the temporary file. Blocking; idempotent.
    void discard();

private:
    struct Shared;
    struct ReadyAwaiter;
    bool flushCurrent();
    std::shared_ptr<Shared> d;
};

} // namespace Platform
