#pragma once
// A Sony body in PC Remote mode keeps its cards to itself. To see what is on a card the host
// leaves the shooting session, switches the body into contents-transfer mode (where the cards
// are ordinary PTP storages), takes a census, and switches back. This header holds what that
// excursion is built from: the operation codes, parameter lists and time limits, the census
// records with their tally and report texts, the reader of the date-folder listing, and the
// transfer log that narrates every step to the log and to a window that shows the card.

#include "PTPWire/PTPStorageInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace KivoPTPKit {

namespace SonyContentsTransfer {
inline constexpr quint16 opcode = 0x9212;            // contents-transfer mode on / off
inline constexpr quint16 openSessionOpcode = 0x9210; // opens the transfer session after CloseSession
inline const QList<quint32> openTransferParameters{1, 1};
inline constexpr quint32 sessionID = 1;
inline const QList<quint32> enterParameters{1, 0};
inline const QList<quint32> exitParameters{0, 1};
inline const QList<QList<quint32>> exitFallbacks{{0, 0}, {0}};
inline const QList<QList<quint32>> exitAttempts{{0, 1}, {0, 0}, {0}};
inline constexpr double reopenTimeoutSeconds = 20.0;
inline constexpr double storageWaitSeconds = 10.0;
inline constexpr double storagePollSeconds = 0.5;
inline constexpr quint16 getObjectPropList = 0x9805;
inline constexpr quint16 objectFileName = 0xDC07;
inline const QList<quint32> dateFolderListParameters{0, 0x3001, 0xDC07, 0, 1};
inline constexpr quint32 allStorages = 0xFFFFFFFF;
inline constexpr quint16 associationFormat = 0x3001;
inline constexpr int objectInfoLimit = 400;
// Logged on one "before:" line just before the switch.
inline const QList<quint16> enterLogCodes{0xD222, 0xD1D4, 0xD1D5, 0xD248, 0xD249, 0xD256};

// The name a transfer-log line gives an event code; "event" for codes without one.
QString eventName(quint16 code);

// A GetObjectPropList reply: the element count it declares and the string values of the
// elements that carry `property`, in reply order. Reading stops at the first element that
// is short or not a string. nullopt when the count itself is missing.
struct PropListNames {
    int count = 0;
    QStringList names;
};
std::optional<PropListNames> propListNames(const QByteArray& data, quint16 property);
} // namespace SonyContentsTransfer

// One object of the card as GetObjectInfo describes it.
struct SonyCardObject {
    quint32 handle = 0;
    quint32 storageID = 0;
    quint16 format = 0;
    quint32 size = 0;
    quint16 thumbFormat = 0;
    quint32 thumbSize = 0;
    QString filename;        // empty when the dataset ends before it
    QString captureDateText; // as sent; empty when the dataset ends before it

    // nullopt when one of the six leading numeric fields is missing.
    static std::optional<SonyCardObject> parse(const QByteArray& data, quint32 handle);
    // The first 15 characters of the capture date ("yyyyMMddTHHmmss") as a wall time in the
    // host's zone (SonyClock::wallTime: a time in its daylight-saving gap is still read).
    std::optional<QDateTime> captureDate() const;
    // "folder", "JPEG", "HEIF", "RAW" or "other".
    static QString kindLabel(quint16 format, const QString& filename);
    QString kindLabel() const { return kindLabel(format, filename); }

    friend bool operator==(const SonyCardObject&, const SonyCardObject&) = default;
};

// The result of one census of the card.
struct SonyCardContents {
    struct Storage {
        quint32 id = 0;
        std::optional<PTPStorageInfo> info;
        std::optional<QString> error; // why the info could not be read
        friend bool operator==(const Storage&, const Storage&) = default;
    };

    QList<Storage> storages;
    int handleCount = 0;
    QMap<QString, int> counts; // per kind label
    int examined = 0;
    std::optional<SonyCardObject> newest;
    std::optional<QByteArray> thumbnail;
    QStringList lines;

    // Sets examined, counts and newest from the objects read; touches nothing else.
    void tally(const QList<SonyCardObject>& objects);
    // "JPEG 1,204 · RAW 1,204 · folder 3" (fixed label order); "none" when empty.
    static QString countsText(const QMap<QString, int>& counts);
    // Digits grouped for the user's locale.
    static QString grouped(int value);
    // "63.9 GB card, 12.4 GB free"
    static QString capacityText(const PTPStorageInfo& info);
};

// Every line of a transfer-mode excursion: written to the log ("sony.transfer") and, while a
// listener is installed, handed to it on the GUI thread by queued calls, in emit order.
// Both operations may be called from any thread. (The writer is not called "emit": Qt keeps
// that word as a macro.)
namespace SonyTransferLog {
using Sink = std::function<void(const QString& line)>;
void emitLine(const QString& line);
// Replaces the listener; an empty function removes it.
void setSink(Sink sink);
} // namespace SonyTransferLog

} // namespace KivoPTPKit
