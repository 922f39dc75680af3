/*
 * Settles the GUID and name with which this host greets a camera. The GUID is kept as hex text in
 * the user defaults; text that does not decode to 16 bytes is replaced by a fresh UUID, which is
 * written back so that later calls find it. Both paths end in the constructor, which enforces the
 * length.
 */
#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"

#include "KivoLog/Log.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QUuid>

namespace KivoPTPKit {

PTPIPClientIdentity::PTPIPClientIdentity(QByteArray guid_, QString name_)
    : guid(std::move(guid_)), name(std::move(name_)) {
    // Tests the member, because guid_ has already been moved from; qFatal ends the process.
    if (guid.size() != 16) qFatal("PTPIPClientIdentity: the GUID must be 16 bytes, got %d", int(guid.size()));
}

PTPIPClientIdentity PTPIPClientIdentity::stored(std::optional<QString> name, std::optional<QString> platformSuffix) {
    return stored(Platform::UserDefaults::standard(), std::move(name), std::move(platformSuffix));
}

PTPIPClientIdentity PTPIPClientIdentity::stored(Platform::UserDefaults& defaults, std::optional<QString> name,
                                                std::optional<QString> platformSuffix) {
    const QString key = QString::fromLatin1(guidKey);
    QByteArray guid;
    // Empty text decodes to an empty array, not to nullopt, so the size test is what sends it to
    // the minting branch.
    if (auto bytes = decodeHexBytes(defaults.string(key)); bytes && bytes->size() == 16) {
        guid = *bytes;
    } else {
        guid = QUuid::createUuid().toRfc4122();
        const QString hex = hexString(guid).join(QString());
        defaults.set(key, hex);
        // The GUID is what a camera trusts instead of asking on its body: the log gets only its
        // start, as the connect lines do.
        KivoLog::Log::shared().info(QStringLiteral("ptpip"),
                                    QStringLiteral("minted a new PTP/IP client GUID ") + hex.left(8) +
                                        QStringLiteral("… — the camera will prompt once and then remember it"));
    }
    QString base;
    // Only an absent name falls through to the next choice; a present but empty one is used as it
    // is.
    if (name) base = *name;
    else if (!QCoreApplication::applicationName().isEmpty()) base = QCoreApplication::applicationName();
    else base = QStringLiteral("KivoPTPKit");
    const QString mode = QStringLiteral("Linux") + platformSuffix.value_or(QString());
    return PTPIPClientIdentity(guid, base + QStringLiteral(" (") + mode + QStringLiteral(")"));
}

QStringList hexString(const QByteArray& bytes) {
    QStringList out;
    out.reserve(bytes.size());
    // The quint8 cast keeps bytes from 0x80 up from turning negative where char is signed; width 2
    // pads, so 0x0A gives "0a".
    for (char c : bytes) out.append(QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0')));
    return out;
}

std::optional<QByteArray> decodeHexBytes(const QString& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (qsizetype j = i; j < i + 2; ++j) {
            const QChar c = text.at(j);
            int digit;
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digit = c.unicode() - '0';
            else if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) digit = c.unicode() - 'a' + 10;
            else if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) digit = c.unicode() - 'A' + 10;
            else return std::nullopt;
            // The first digit becomes the high half: "3f" goes 0 * 16 + 3 = 3, then 3 * 16 + 15 =
            // 63.
            value = value * 16 + digit;
        }
        out.append(char(value));
    }
    return out;
}

} // namespace KivoPTPKit
