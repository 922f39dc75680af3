#pragma once
// The "Keep RAW files" switch over the host's keep-RAW flag: flipping it writes the flag through
// the host's binding at once and does nothing else. With a container it stands in its own
// section with the explanatory footer. GUI thread only.

#include "KivoPTPUIKit/BoolBinding.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;

namespace KivoPTPUIKit {

struct PTPViewStyle;

class RawFormatToggle : public QWidget {
    Q_OBJECT
public:
    static QString footerText();
    static QString title() { return QStringLiteral("Keep RAW files"); }

    RawFormatToggle(BoolBinding isOn, bool showsContainer, const PTPViewStyle& style, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return m_toggle; }
    QLabel* footer() const { return m_footer; }
    // Shows the flag's current value again (after the host changed it).
    void refresh();

private:
    BoolBinding m_isOn;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_footer = nullptr;
};

} // namespace KivoPTPUIKit
