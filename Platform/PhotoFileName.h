#pragma once
// File names built from text a camera sends (a file name on its card, a name in its buffer),
// reduced to something a save folder can take as it is: one plain name, nothing a file
// manager would show other than what it is, and short enough for the file system.
//
// The file systems a save folder lives on take at most 255 bytes per name; names are kept in
// UTF-8 and cut on a character boundary, never inside a character (an accented letter and its
// mark stay together). The extension of a name is kept whole when it is cut.

#include <QString>

namespace Platform::PhotoFileName {

// The longest name, in bytes of UTF-8, that a save folder's file system takes.
inline constexpr int maxNameBytes = 255;

// The base name of `cameraName` (what follows its last '/' or '\'), without control
// characters (C0, DEL, C1), bidirectional controls and other invisible format characters,
// line and paragraph separators, ':' and leading dots, trimmed, and cut to maxNameBytes with
// its extension kept. "" when nothing usable is left.
QString sanitizedBaseName(const QString& cameraName);

// `text` without the characters sanitizedBaseName() drops (path parts and dots aside).
QString withoutInvisibles(const QString& text);

// `text` cut at its end to at most `maxBytes` bytes of UTF-8, on a character boundary.
QString clipped(const QString& text, int maxBytes);

// `name` cut to at most `maxBytes` bytes of UTF-8: the part before its extension is cut, the
// extension (a last '.' followed by at most 16 bytes) stays.
QString fitted(const QString& name, int maxBytes = maxNameBytes);

// "stem_<n>.ext" ("name_<n>" without an extension); the name itself for n = 0. The result
// fits maxNameBytes: the stem is cut to make room for the suffix.
QString withSuffix(const QString& name, int n);

} // namespace Platform::PhotoFileName
