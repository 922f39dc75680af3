/*
 * Stores a style in the widget environment, tells the widgets below about a change, and turns
 * style fields into palettes. Setting a style sends a private event synchronously through the
 * subtree; a filter on each observing screen reads its effective style again and runs the callback
 * only if that differs from the last one seen. Form and row colours are plain palette changes, so
 * a screen has to apply them again from its callback.
 */
#include "KivoPTPUIKit/PTPViewStyle.h"

#include "KivoUIKit/ViewEnvironment.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QWidget>

// Lets a QVariant carry the whole struct; it has to stand at global scope, before the first
// fromValue or value call for the type.
Q_DECLARE_METATYPE(KivoPTPUIKit::PTPViewStyle)

namespace KivoPTPUIKit {

namespace {
constexpr const char* styleKey = "ptpViewStyle";
// Marks a section whose row background follows the style, so that a later style reaches it.
constexpr const char* rowBackgroundKey = "ptpRowBackground";

// Highlight is not set for dark because apply() overwrites that role in either scheme.
QPalette schemePalette(ColorScheme scheme)
{
    if (scheme == ColorScheme::light) return QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x1f, 0x1f, 0x1f));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return dark;
}
} // namespace

const PTPViewStyle& PTPViewStyle::unstyled()
{
    static const PTPViewStyle style;
    return style;
}

QColor PTPViewStyle::resolvedAccent() const
{
    if (accent) return *accent;
    return QApplication::palette().color(QPalette::Highlight);
}
QColor PTPViewStyle::resolvedStatusActive() const { return statusActive.value_or(QColor(Qt::blue)); }
QColor PTPViewStyle::resolvedStatusSuccess() const { return statusSuccess.value_or(QColor(0x28, 0xa7, 0x45)); }
QColor PTPViewStyle::resolvedStatusWarning() const { return statusWarning.value_or(QColor(0xff, 0x95, 0x00)); }
QColor PTPViewStyle::resolvedStatusError() const { return statusError.value_or(QColor(Qt::red)); }

namespace {

// The static registers one event number per process, so sender and filters compare the same value.
QEvent::Type styleChangeEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Watches one screen for a change of the style it reads.
class StyleObserver : public QObject {
public:
    // The style read here is the baseline: only later differences reach the callback. Being a
    // child of the screen, the observer is deleted with it.
    StyleObserver(QWidget* screen, std::function<void()> restyle)
        : QObject(screen), m_screen(screen), m_restyle(std::move(restyle)), m_last(ptpViewStyle(screen))
    {
        screen->installEventFilter(this);
    }

protected:
    // Qt sends ParentChange after the move, so the read already sees the new ancestors. m_last is
    // updated before the callback, so a nested notification with the same style does not call it
    // again. Returning false lets the event continue to the screen.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_screen && (event->type() == styleChangeEvent() || event->type() == QEvent::ParentChange)) {
            PTPViewStyle now = ptpViewStyle(m_screen);
            if (!(now == m_last)) {
                m_last = std::move(now);
                if (m_restyle) m_restyle();
            }
        }
        return false;
    }

private:
    QWidget* m_screen;
    std::function<void()> m_restyle;
    PTPViewStyle m_last;
};

} // namespace

void setPtpViewStyle(QWidget* widget, const PTPViewStyle& style)
{
    if (!widget) return;
    // Must be compared before the store, since afterwards both sides would be equal. A widget that
    // already inherits an equal style still gets its own entry, but no events are sent.
    const bool changes = !(ptpViewStyle(widget) == style);
    KivoUIKit::ViewEnvironment::set(widget, styleKey, QVariant::fromValue(style));
    if (!changes) return;
    // Every screen in the subtree compares for itself (an inner style may still hide this one).
    // A screen may rebuild its content while told, so the list is held by weak pointers.
    QList<QPointer<QWidget>> subtree{widget};
    // findChildren searches recursively, and the list starts with the widget itself, so a screen
    // styled directly is told too.
    for (QWidget* child : widget->findChildren<QWidget*>()) subtree << child;
    for (const QPointer<QWidget>& w : subtree) {
        if (!w) continue;
        QEvent event(styleChangeEvent());
        QCoreApplication::sendEvent(w, &event);
    }
}

void observePtpViewStyle(QWidget* screen, std::function<void()> restyle)
{
    if (screen) new StyleObserver(screen, std::move(restyle));
}

PTPViewStyle ptpViewStyle(const QWidget* widget)
{
    const QVariant value = KivoUIKit::ViewEnvironment::read(widget, styleKey);
    // With no style set the variant is invalid and cannot convert, which yields the unstyled
    // default.
    return value.canConvert<PTPViewStyle>() ? value.value<PTPViewStyle>() : PTPViewStyle::unstyled();
}

void PTPStyledFormModifier::apply(QWidget* form) const
{
    if (!form) return;
    // The colour scheme first: the later steps adjust the palette it sets. Without one the form
    // takes its surroundings' palette again, also after a style that forced a scheme.
    const QWidget* around = form->isWindow() ? nullptr : form->parentWidget();  // windows inherit no palette
    // Starting from a fresh palette rather than the form's own drops colours left by an earlier
    // apply().
    QPalette palette = m_style.colorScheme ? schemePalette(*m_style.colorScheme)
                       : around       ? around->palette()
                                      : QApplication::palette(form);
    if (m_style.formBackground) {
        // Replaces the scheme's Window colour, so a dark scheme with a form background keeps its
        // light text on the host's colour.
        palette.setColor(QPalette::Window, *m_style.formBackground);
        form->setAutoFillBackground(true);
    } else {
        form->setAutoFillBackground(false);  // transparent: whatever is behind shows through
    }
    const QColor tint = m_style.tint ? *m_style.tint : QApplication::palette().color(QPalette::Highlight);
    palette.setColor(QPalette::Highlight, tint);
    form->setPalette(palette);
}

void applyRowBackground(QWidget* section, const PTPViewStyle& style)
{
    if (!section) return;
    // True only while a row background is in force, so a section that never had one keeps its own
    // palette. The property stays valid even when false: after styles with, without and again with
    // a background it goes true, false, true, and restyleRowBackgrounds finds the section each
    // time.
    const bool had = section->property(rowBackgroundKey).toBool();
    section->setProperty(rowBackgroundKey, style.listRowBackground.has_value());
    if (!style.listRowBackground) {
        if (!had) return;
        section->setPalette(QPalette());  // the platform's again, inherited
        section->setAutoFillBackground(false);
        return;
    }
    QPalette palette = section->palette();
    palette.setColor(QPalette::Window, *style.listRowBackground);
    palette.setColor(QPalette::Base, *style.listRowBackground);
    section->setPalette(palette);
    section->setAutoFillBackground(true);
}

void restyleRowBackgrounds(QWidget* root, const PTPViewStyle& style)
{
    if (!root) return;
    // Tests that the mark exists, not that it is true, to include sections currently without a
    // background. The root itself is not searched.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->property(rowBackgroundKey).isValid()) applyRowBackground(w, style);
}

} // namespace KivoPTPUIKit
