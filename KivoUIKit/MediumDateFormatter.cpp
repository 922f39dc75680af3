#include "KivoUIKit/MediumDateFormatter.h"

#include <QDateTime>

#include <unicode/udat.h>

namespace KivoUIKit {

MediumDateFormatter::MediumDateFormatter() : MediumDateFormatter(QLocale(), QTimeZone::systemTimeZone()) {}

MediumDateFormatter::MediumDateFormatter(const QLocale& locale, const QTimeZone& zone) : m_locale(locale), m_zone(zone)
{
    const QByteArray localeName = locale.name().toLatin1();
    const QString zoneId = zone.isValid() ? QString::fromLatin1(zone.id()) : QString();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(UDAT_MEDIUM, UDAT_MEDIUM, localeName.constData(),
                                    zoneId.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zoneId.utf16()),
                                    zoneId.isEmpty() ? 0 : int32_t(zoneId.size()), nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        m_format = format;
    } else if (format) {
        udat_close(format);
    }
}

MediumDateFormatter::~MediumDateFormatter()
{
    if (m_format) udat_close(static_cast<UDateFormat*>(m_format));
}

QString MediumDateFormatter::text(const QDateTime& date) const
{
    if (m_format) {
        auto* format = static_cast<const UDateFormat*>(m_format);
        UChar buffer[128];
        UErrorCode status = U_ZERO_ERROR;
        const UDate instant = UDate(date.toMSecsSinceEpoch());
        int32_t length = udat_format(format, instant, buffer, 128, nullptr, &status);
        if (U_SUCCESS(status) && length <= 128)
            return QString(reinterpret_cast<const QChar*>(buffer), length);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            QString text(length, Qt::Uninitialized);
            status = U_ZERO_ERROR;
            length = udat_format(format, instant, reinterpret_cast<UChar*>(text.data()), length, nullptr, &status);
            if (U_SUCCESS(status)) return text.left(length);
        }
    }
    const QDateTime shown = m_zone.isValid() ? date.toTimeZone(m_zone) : date.toLocalTime();
    return m_locale.toString(shown, QLocale::LongFormat);
}

} // namespace KivoUIKit
