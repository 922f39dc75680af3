#pragma once
// Labels of Sony property values for the screens, option lists, presets and log lines; the
// table of one-third-stop shutter speeds with its lookup; the kind of a stored object. Pure.

#include <QString>
#include <array>
#include <utility>

namespace KivoPTPKit {

namespace SonyPropertyFormatter {

// (numerator, denominator) seconds, longest first: 30" … 1/32000, 61 entries.
extern const std::array<std::pair<quint32, quint32>, 61> shutterStops;

// A value a rule does not know reads "0x" + upper-case hex; a code without a rule likewise.
QString label(quint16 code, quint32 raw);
// The longest stop not longer than `seconds`; 60 (the shortest) when none is.
int shutterIndex(double seconds);

} // namespace SonyPropertyFormatter

struct SonyFileKind {
    enum class Kind { jpeg, heif, raw, other };
    Kind kind = Kind::other;
    QString extension; // lower case, for `other` only

    // By object format first, then by the file name's extension; no extension gives "bin".
    static SonyFileKind of(quint16 format, const QString& filename);
    friend bool operator==(const SonyFileKind&, const SonyFileKind&) = default;
};

} // namespace KivoPTPKit
