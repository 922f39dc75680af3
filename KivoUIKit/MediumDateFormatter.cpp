/*
 * Turns a date into text through an ICU formatter, with QLocale as the way out when ICU fails. The
 * constructors open the formatter once, with ICU's medium styles or with the pattern it finds for
 * a skeleton, and text() reuses it until the destructor closes it. Locale and zone are kept beside
 * it because the fallback needs both.
 */
#include "KivoUIKit/MediumDateFormatter.h"

#include <QDateTime>

#include <unicode/udat.h>
#include <unicode/udatpg.h>

namespace KivoUIKit {

namespace {

// An ICU formatter in `zone` (the system's when invalid): the medium styles, or `pattern` when given.
void* openFormat(const QByteArray& localeName, const QTimeZone& zone, const QString& pattern = {})
{
    const QString zoneId = zone.isValid() ? QString::fromLatin1(zone.id()) : QString();
    const bool styled = pattern.isEmpty();
    UErrorCode status = U_ZERO_ERROR;
    // For a custom pattern both style arguments have to be UDAT_PATTERN. A null zone id makes ICU
    // use its default zone.
    UDateFormat* format = udat_open(styled ? UDAT_MEDIUM : UDAT_PATTERN, styled ? UDAT_MEDIUM : UDAT_PATTERN,
                                    localeName.constData(),
                                    zoneId.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zoneId.utf16()),
                                    zoneId.isEmpty() ? 0 : int32_t(zoneId.size()),
                                    styled ? nullptr : reinterpret_cast<const UChar*>(pattern.utf16()),
                                    styled ? 0 : int32_t(pattern.size()), &status);
    // ICU warnings count as success, so a locale served from more general data still gets a
    // formatter.
    if (U_SUCCESS(status)) return format;
    if (format) udat_close(format);
    return nullptr;
}

// ICU's best pattern for `skeleton` in the locale; empty when it has none.
QString bestPattern(const QByteArray& localeName, const QString& skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator* generator = udatpg_open(localeName.constData(), &status);
    if (U_FAILURE(status)) {
        if (generator) udatpg_close(generator);
        return {};
    }
    UChar buffer[128];
    const int32_t length = udatpg_getBestPattern(generator, reinterpret_cast<const UChar*>(skeleton.utf16()),
                                                 int32_t(skeleton.size()), buffer, 128, &status);
    udatpg_close(generator);
    // A pattern of exactly 128 units leaves no room for a terminator, which is just a warning; the
    // explicit length below makes one unnecessary.
    if (U_FAILURE(status) || length > 128) return {};
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

} // namespace

MediumDateFormatter::MediumDateFormatter() : MediumDateFormatter(QLocale(), QTimeZone::systemTimeZone()) {}

MediumDateFormatter::MediumDateFormatter(const QLocale& locale, const QTimeZone& zone)
    : m_locale(locale), m_zone(zone), m_format(openFormat(locale.name().toLatin1(), zone))
{
}

MediumDateFormatter::MediumDateFormatter(const QLocale& locale, const QTimeZone& zone, const QString& skeleton,
                                         const QString& fallback)
    : m_locale(locale), m_zone(zone), m_fallback(fallback)
{
    const QByteArray localeName = locale.name().toLatin1();
    const QString pattern = bestPattern(localeName, skeleton);
    // Without a pattern nothing is opened and text() uses m_fallback, which depends on m_format
    // starting out null.
    if (!pattern.isEmpty()) m_format = openFormat(localeName, zone, pattern);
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
        // Both count milliseconds since the epoch. The zone shown is the formatter's, not the one
        // held by date.
        const UDate instant = UDate(date.toMSecsSinceEpoch());
        int32_t length = udat_format(format, instant, buffer, 128, nullptr, &status);
        if (U_SUCCESS(status) && length <= 128)
            return QString(reinterpret_cast<const QChar*>(buffer), length);
        // On overflow ICU returns the length it needs, say 140, and the second call gets a buffer
        // of that size. The status must be reset first, as ICU functions do nothing when handed a
        // failure code.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            QString text(length, Qt::Uninitialized);
            status = U_ZERO_ERROR;
            length = udat_format(format, instant, reinterpret_cast<UChar*>(text.data()), length, nullptr, &status);
            if (U_SUCCESS(status)) return text.left(length);
        }
    }
    const QDateTime shown = m_zone.isValid() ? date.toTimeZone(m_zone) : date.toLocalTime();
    if (!m_fallback.isEmpty()) return m_locale.toString(shown, m_fallback);
    return m_locale.toString(shown, QLocale::LongFormat);
}

} // namespace KivoUIKit
