#pragma once
// Dates in a locale's medium date and medium time style, in a time zone: "Mar 5, 2024, 2:07:09 PM"
// in en_US, "05.03.2024, 14:07:09" in de_DE. Qt's locale data has only the short and long formats,
// so the medium ones come from ICU. Making a formatter costs far more than formatting with one:
// keep one where many dates are shown. One thread at a time.

#include <QLocale>
#include <QString>
#include <QTimeZone>

class QDateTime;

namespace KivoUIKit {

class MediumDateFormatter {
public:
    // The user's locale (Qt's default locale) and this computer's time zone.
    MediumDateFormatter();
    MediumDateFormatter(const QLocale& locale, const QTimeZone& zone);
    ~MediumDateFormatter();
    MediumDateFormatter(const MediumDateFormatter&) = delete;
    MediumDateFormatter& operator=(const MediumDateFormatter&) = delete;

    // Without the locale's medium formats (ICU lacks them): its long date and time, as Qt has them.
    QString text(const QDateTime& date) const;

private:
    QLocale m_locale;
    QTimeZone m_zone;
    void* m_format = nullptr;  // ICU's UDateFormat
};

} // namespace KivoUIKit
