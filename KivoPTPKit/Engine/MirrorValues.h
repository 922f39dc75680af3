#pragma once
// The comparison the observable camera models use when they copy an engine's published values:
// a copy tells a value's readers only when the value really differs.

#include <QList>

namespace KivoPTPKit::MirrorValues {

template <typename T>
bool differs(const T& a, const T& b) { return !(a == b); }
// Two empty lists are equal without comparing their (possibly null) storage.
template <typename T>
bool differs(const QList<T>& a, const QList<T>& b) { return a.size() != b.size() || (!a.isEmpty() && !(a == b)); }

} // namespace KivoPTPKit::MirrorValues
