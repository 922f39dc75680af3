#pragma once
// Values a host hands down a widget tree, the way a view environment works: a value set on a
// widget applies to it and everything inside it, an inner setting overrides an outer one for its
// subtree, and a widget reads the nearest setting on its way up the parent chain. A value can be
// set explicitly to "none", which hides any outer value for that subtree. GUI thread only.

#include <QVariant>
#include <QWidget>

namespace KivoUIKit::ViewEnvironment {

// Sets `value` for `widget` and its subtree; an invalid QVariant sets "none" explicitly.
void set(QWidget* widget, const char* key, const QVariant& value);
// Removes this widget's own setting (the outer value shows through again).
void unset(QWidget* widget, const char* key);
// The nearest value on the way up, or an invalid QVariant when none is set (or set to none).
QVariant read(const QWidget* widget, const char* key);
// This widget's own setting only (invalid when it has none or its own is "none").
QVariant readOwn(const QWidget* widget, const char* key);

} // namespace KivoUIKit::ViewEnvironment
