#pragma once
// Whether a published value really changed: engines and camera models tell observers only
// then. Two empty lists are equal without comparing their (possibly null) storage.

#include <QList>

namespace KivoPTPKit {

template <typename T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

template <typename T>
bool sameValue(const QList<T>& a, const QList<T>& b)
{
    return a.size() == b.size() && (a.isEmpty() || a == b);
}

} // namespace KivoPTPKit
