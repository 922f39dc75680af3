#include "KivoUIKit/ViewEnvironment.h"

namespace KivoUIKit::ViewEnvironment {

namespace {
// Stored form: a list of one element, so an explicit "none" (an invalid element) differs from
// "not set here" (no property at all).
QByteArray propertyName(const char* key) { return QByteArray("kivoEnv.") + key; }
} // namespace

void set(QWidget* widget, const char* key, const QVariant& value)
{
    if (!widget) return;
    widget->setProperty(propertyName(key).constData(), QVariant(QVariantList{value}));
}

void unset(QWidget* widget, const char* key)
{
    if (!widget) return;
    widget->setProperty(propertyName(key).constData(), QVariant());
}

QVariant read(const QWidget* widget, const char* key)
{
    const QByteArray name = propertyName(key);
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant stored = w->property(name.constData());
        if (stored.isValid()) return stored.toList().value(0);
    }
    return {};
}

QVariant readOwn(const QWidget* widget, const char* key)
{
    if (!widget) return {};
    return widget->property(propertyName(key).constData()).toList().value(0);
}

} // namespace KivoUIKit::ViewEnvironment
