#pragma once
// The engines' photo writer on the GUI thread: a streaming file writer (Platform's
// PhotoFileWriter) whose blocking steps (creating the hidden temporary file, finishing,
// discarding) run on the thread pool and are awaited, so that no disk work ever blocks the GUI
// thread. The object's bytes go through sink() straight from the transport into the file; the
// preview is decoded from the written file afterwards (PreviewDecoder).
//
// Typical use: open → controller/session streams into sink() → finish(name).
// A writer that is dropped unfinished is discarded on the thread pool.

#include "Platform/PhotoFileWriter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class PhotoWriter {
public:
    using Result = Platform::PhotoFileWriter::Result;

    // Creates `folder` when missing and the hidden temporary file in it. Never fails: a
    // writer that could not open says so in isOpen(), folderError() and failure().
    static QCoro::Task<std::shared_ptr<PhotoWriter>> open(QString folder);
    explicit PhotoWriter(std::shared_ptr<Platform::PhotoFileWriter> file);
    ~PhotoWriter();
    PhotoWriter(const PhotoWriter&) = delete;
    PhotoWriter& operator=(const PhotoWriter&) = delete;

    // A sink the bytes pass through on their way to the file (a volume that fills up); its
    // failure is the writer's.
    void putInFront(std::shared_ptr<Platform::DataSink> front) { m_front = std::move(front); }

    std::shared_ptr<Platform::DataSink> sink() const { return m_front ? m_front : m_file; }
    bool isOpen() const { return m_file->isOpen() && !(m_front && m_front->failure()); }
    std::optional<QString> folderError() const { return m_file->folderError(); }
    std::optional<QString> failure() const
    {
        if (m_front && m_front->failure()) return m_front->failure();
        return m_file->failure();
    }
    quint64 size() const { return m_file->size(); }

    // Checks the size and gives the file `name` (or its first free collision suffix from
    // `firstSuffix` on); a name the file system refuses for itself is replaced at once by
    // `fallbackName` when one is given (Result::refusedName). Any failure leaves no file,
    // except with `keepWhole` a whole file that could not be named: it stays hidden, in
    // Result::kept. Call once.
    QCoro::Task<Result> finish(QString name, std::optional<quint64> expectedSize, int firstSuffix = 1, bool keepWhole = false,
                               QString fallbackName = QString());
    // Names a file that finish() kept (`fallbackName` as there); on failure it stays kept.
    static QCoro::Task<Result> nameKept(QString keptPath, QString name, int firstSuffix = 1, QString fallbackName = QString());
    // The warning an engine logs when `name`, made from the camera's `cameraName`, was refused
    // (Result::refusedName set): both names, why, and where the photo went.
    static QString nameRefusedWarning(const QString& cameraName, const QString& name, const Result& result);
    // Removes what was written. Idempotent.
    QCoro::Task<> discard();

private:
    std::shared_ptr<Platform::PhotoFileWriter> m_file;
    std::shared_ptr<Platform::DataSink> m_front;
    bool m_done = false;
};

} // namespace KivoPTPKit
