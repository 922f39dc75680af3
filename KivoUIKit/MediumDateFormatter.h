#pragma once
// Dates in a locale's medium date and medium time style, in a time zone: "Mar 5, 2024, 2:07:09 PM"
// in en_US, "05.03.2024, 14:07:09" in de_DE; or in the locale's own arrangement of a chosen set of
// fields ("Dec 18, 3:05 PM" and "18. Dez., 15:05" for abbreviated month, day, hour and minute).
// Qt's locale data has only the short and long formats, so these come from ICU. Making a
// formatter costs far more than formatting with one: keep one where many dates are shown. One
// thread at a time.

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
    // The locale's best pattern for the fields an ICU skeleton names ("MMMdjmm": abbreviated
    // month, day, hour on the locale's own clock, minute). `fallback` is the Qt format used when
    // ICU has no pattern.
    MediumDateFormatter(const QLocale& locale, const QTimeZone& zone, const QString& skeleton, const QString& fallback);
    ~MediumDateFormatter();
    MediumDateFormatter(const MediumDateFormatter&) = delete;
    MediumDateFormatter& operator=(const MediumDateFormatter&) = delete;

    // Without ICU's pattern: the fallback format, or the locale's long date and time as Qt has them.
    QString text(const QDateTime& date) const;

private:
    QLocale m_locale;
    QTimeZone m_zone;
    QString m_fallback;
    void* m_format = nullptr;  // ICU's UDateFormat
};

} // namespace KivoUIKit
