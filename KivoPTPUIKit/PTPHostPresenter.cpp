/*
 * Keeps the presenter as a plain integer address in the widget environment and casts it back on
 * lookup, so the stored value neither owns the presenter nor notices when it is deleted.
 */
#include "KivoPTPUIKit/PTPHostPresenter.h"

#include "KivoUIKit/ViewEnvironment.h"

namespace KivoPTPUIKit {

namespace {
constexpr const char* presenterKey = "ptpHostPresenter";
}

PTPHostPresenting::~PTPHostPresenting() = default;

void setPtpHostPresenter(QWidget* widget, PTPHostPresenting* presenter)
{
    KivoUIKit::ViewEnvironment::set(widget, presenterKey,
                         presenter ? QVariant::fromValue(reinterpret_cast<quintptr>(presenter)) : QVariant());
}

PTPHostPresenting* ptpHostPresenter(const QWidget* widget)
{
    const QVariant value = KivoUIKit::ViewEnvironment::read(widget, presenterKey);
    if (!value.isValid()) return nullptr;
    return reinterpret_cast<PTPHostPresenting*>(value.value<quintptr>());
}

} // namespace KivoPTPUIKit
