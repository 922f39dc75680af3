#pragma once
// Finding Canon cameras that wait on this computer's IPv4 network: one SSDP M-SEARCH, the
// replies that mention Canon folded into one record per sending address, each named from the
// UPnP device description its reply points to.
//
// No state survives from one search to the next: every search opens and closes its own
// socket. The blocking socket exchange runs on the thread pool; the description fetches run in
// the awaiting coroutine (GUI thread), one after another.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

namespace Platform { class CancelToken; class Clock; }

namespace KivoPTPKit {

// One Canon camera found by a search. Equal when all five fields are equal.
struct DiscoveredWiFiCamera {
    QString host;                          // IPv4 address of the reply's sender, dotted decimal
    QString uuid;                          // from the USN header; empty when none was given
    QString service;                       // the Canon service from the ST header; empty when none
    std::optional<QString> descriptionURL; // the LOCATION header
    std::optional<QString> modelName;      // from the device description; absent when none was read

    // The identity for lists: the uuid, else the host.
    QString id() const { return uuid.isEmpty() ? host : uuid; }
    // The uuid reduced to the camera-ID form; empty when the camera gave no identity.
    QString cameraID() const { return normalizedID(uuid); }
    // The camera-menu entry the advertised service belongs to.
    QString doorDescription() const;

    // Lower-cased, every character that is not a hexadecimal digit dropped. Camera identities
    // are compared only in this form, exactly.
    static QString normalizedID(const QString& text);

    friend bool operator==(const DiscoveredWiFiCamera&, const DiscoveredWiFiCamera&) = default;
};

namespace CanonWiFiDiscovery {

// Why a search could not run; carries the errno of the call that failed.
struct Problem {
    enum class Kind { localNetworkPermission, sendFailed, socketFailed };
    Kind kind;
    qint32 error = 0;

    // The text the screens show.
    QString operatorText() const;
    // "sendFailed(51)": the case name and the number.
    QString debugText() const;
    friend bool operator==(const Problem&, const Problem&) = default;
};

struct Outcome {
    QList<DiscoveredWiFiCamera> cameras;   // ordered by host as text; empty when a problem is set
    std::optional<Problem> problem;        // absent whenever the request went out
};

// Where the M-SEARCH goes. The group by default; tests aim it at a loopback responder.
struct Destination {
    QString address = QStringLiteral("239.255.255.250");   // IPv4, dotted decimal
    quint16 port = 1900;
};

// The destination every search of this process uses unless told otherwise (the simulated
// Wi-Fi camera points it at its own responder). GUI thread.
Destination defaultDestination();
void setDefaultDestination(Destination destination);

// The 94-byte request.
QByteArray searchRequest();

// Searches for `timeout` seconds (finite; the program passes 2.5), then names the cameras from
// their descriptions and writes one "ptpip" line. Never fails.
QCoro::Task<Outcome> searchDetailed(double timeout);
QCoro::Task<Outcome> searchDetailed(double timeout, Destination destination);
// Only the cameras of searchDetailed.
QCoro::Task<QList<DiscoveredWiFiCamera>> search(double timeout);

// A search that allows for the system's local-network prompt: when `search` was refused for
// want of that permission (the system has just asked the user, whose answer usually comes
// within the wait), runs `beforeRetry`, waits `retryAfter` on `clock` and searches once more.
// Nothing when the wait was cancelled (the asker is gone).
QCoro::Task<std::optional<Outcome>> searchAllowingPermissionPrompt(std::function<QCoro::Task<Outcome>()> search,
                                                                   Platform::Clock* clock,
                                                                   std::chrono::milliseconds retryAfter,
                                                                   Platform::CancelToken token,
                                                                   std::function<void()> beforeRetry = {});

// The blocking exchange: cameras without model names, or a problem. Any thread.
Outcome ssdpSearch(double timeout, Destination destination);

// Folds one reply from `host` into `records` (kept by host); replies without "Canon" are
// dropped. Exposed for the exchange's tests.
void mergeReply(QList<DiscoveredWiFiCamera>& records, const QString& host, const QByteArray& datagram);

// The camera's name from the description at `descriptionURL`: an http URL on `answeringHost`
// only, no redirect followed, at most `maximumBytes`, within 3 s; nothing otherwise.
QCoro::Task<std::optional<QString>> fetchModelName(QString descriptionURL, QString answeringHost);
// friendlyName, else modelName, else modelDescription of a description document.
std::optional<QString> modelNameFromDescription(const QByteArray& body);

inline constexpr qint64 maximumDescriptionBytes = 64 * 1024;

} // namespace CanonWiFiDiscovery

} // namespace KivoPTPKit
