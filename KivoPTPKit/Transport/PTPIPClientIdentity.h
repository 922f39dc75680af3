#pragma once
// Who this computer says it is when it opens a PTP/IP link: a 16-byte GUID, made once per
// user account and kept in the user defaults so a paired camera recognises it, and a name
// that tells the user which computer (and in which Wi-Fi mode) is asking.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace Platform { class UserDefaults; }

namespace KivoPTPKit {

struct PTPIPClientIdentity {
    // The user-defaults key of the GUID: 32 lower-case hex digits (upper case accepted on reading).
    static constexpr const char* guidKey = "KivoPTPKit.ptpip.clientGUID";

    // `guid` must be exactly 16 bytes (a programming error otherwise).
    PTPIPClientIdentity(QByteArray guid, QString name);

    QByteArray guid;
    QString name;

    // The stored GUID (minted, stored and logged when absent or unreadable) with the name
    // "<base> (Linux<suffix>)"; base is `name`, else the application name, else "KivoPTPKit".
    // Never fails. GUI thread (user defaults).
    static PTPIPClientIdentity stored(std::optional<QString> name = std::nullopt,
                                      std::optional<QString> platformSuffix = std::nullopt);
    static PTPIPClientIdentity stored(Platform::UserDefaults& defaults, std::optional<QString> name,
                                      std::optional<QString> platformSuffix);
};

// One two-digit lower-case hex text per byte, in order; callers join them.
QStringList hexString(const QByteArray& bytes);
// Pairs of hex digits to bytes; absent for an odd length or a pair that is not hex.
std::optional<QByteArray> decodeHexBytes(const QString& text);

} // namespace KivoPTPKit
