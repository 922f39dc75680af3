/*
 * Shows a flag owned by the host as a check box: a flip goes out through the binding's set, and
 * refresh() reads the value back through get. The widget keeps no copy of the flag beyond the
 * box's checked state, so a host that changes it elsewhere has to call refresh(). With a container
 * the box sits in a group box with the footer below.
 */
#include "KivoPTPUIKit/RawFormatToggle.h"

#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

QString RawFormatToggle::footerText()
{
    return QStringLiteral("Off: RAW captures (Canon CR3/CR2/CRW, Nikon NEF, Sony ARW) are ignored and deleted when the session ends. On: each RAW "
                          "is saved into the session and uploaded alongside the JPEG — roughly 20 MB per shot.\n\n"
                          "This does not change what the camera shoots. If the body is set to RAW only and this is "
                          "off, the session will have no photos — check Quality / Resolution above.");
}

RawFormatToggle::RawFormatToggle(BoolBinding isOn, bool showsContainer, const PTPViewStyle& style, QWidget* parent)
    : QWidget(parent), m_isOn(std::move(isOn))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* rowParent = this;
    QVBoxLayout* rowLayout = outer;
    if (showsContainer) {
        auto* section = new QGroupBox(this);
        applyRowBackground(section, style);
        rowLayout = new QVBoxLayout(section);
        rowParent = section;
        outer->addWidget(section);
    }
    m_toggle = new QCheckBox(title(), rowParent);
    // A drawn camera only: the style's stand-in is a tick, which beside a check box would read as "on".
    const QIcon camera = KivoUIKit::SymbolIcons::drawnIcon(QStringLiteral("camera.aperture"));
    if (!camera.isNull()) m_toggle->setIcon(camera);
    rowLayout->addWidget(m_toggle);
    if (showsContainer) {
        // Stays null without a container, so callers of footer() must check it. It belongs to the
        // outer layout, under the group box.
        m_footer = captionLabel(footerText(), this);
        outer->addWidget(m_footer);
    }
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_isOn.set) m_isOn.set(on);
    });
    refresh();
}

void RawFormatToggle::refresh()
{
    // setChecked() emits toggled() when the state changes; unblocked, merely loading the value
    // would write it back to the host.
    const QSignalBlocker blocker(m_toggle);
    // A binding without get shows as off.
    m_toggle->setChecked(m_isOn.get && m_isOn.get());
}

} // namespace KivoPTPUIKit
