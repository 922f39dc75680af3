#pragma once
// The rule for a file the application keeps in its own folders (settings, presets, templates):
// it is used only when the path names nothing yet or a regular file of a bounded size, reached
// directly or through links (people keep such files in linked dotfile folders). A pipe would
// hang the open, a device or directory would be written through, chmodded or replaced, and a
// huge file would fill the memory: none of them is opened, for reading or for writing.

#include <QByteArray>
#include <QString>
#include <optional>

namespace Platform::OwnFile {

// Why the file at `path` must not be used ("a named pipe", "a directory", "larger than 8 MB"),
// or nothing when it may be read or written: missing, or a regular file of at most `maxBytes`.
std::optional<QString> problem(const QString& path, qint64 maxBytes);

// The bytes of the file at `path` when it is a regular file of at most `maxBytes`. The file is
// opened without waiting (a pipe put there after a check cannot stall the caller) and checked
// again once open. nullopt with the reason otherwise; a missing file reads as empty.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why = nullptr);

} // namespace Platform::OwnFile
