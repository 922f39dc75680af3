/*
 * Finds Canon cameras by sending one SSDP search, folding the replies into one record per host and
 * then reading a model name from each camera's description document. searchDetailed() runs the
 * blocking socket part, ssdpSearch(), on a pool thread and afterwards fetches the descriptions one
 * camera at a time in its own coroutine. Socket failures travel as a Problem inside the Outcome.
 * searchAllowingPermissionPrompt() wraps such a search and repeats it once if sending was refused.
 * The default destination is shared by the whole process and is read when a search is called
 * without one.
 */
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"

#include "KivoLog/Log.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QHostAddress>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopedPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace KivoPTPKit {

// An unrecognized service is returned as it stands, so a camera whose replies named no Canon
// service gives an empty text.
QString DiscoveredWiFiCamera::doorDescription() const
{
    if (service.contains(QLatin1String("SmartPhone"))) return QStringLiteral("Connect to smartphone");
    if (service.contains(QLatin1String("WFT"))) return QStringLiteral("Remote control (EOS Utility)");
    return service;
}

QString DiscoveredWiFiCamera::normalizedID(const QString& text)
{
    QString out;
    // Keeps only lowercase hex digits, so spellings that differ in case or dashes compare equal:
    // "00AB-12cd" becomes "00ab12cd". A "uuid:" prefix has to be removed beforehand, since its "d"
    // is a hex digit and would remain.
    for (const QChar c : text.toLower())
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))) out += c;
    return out;
}

namespace CanonWiFiDiscovery {

namespace {
const QString kPtpip = QStringLiteral("ptpip");

Destination& destinationStore()
{
    static Destination destination;
    return destination;
}

// A name-colon-value line: split at the first colon, empty pieces dropped, both trimmed.
std::optional<std::pair<QString, QString>> headerLine(const QString& line)
{
    QStringList pieces;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        pieces << line;
    } else {
        const QString first = line.left(colon);
        const QString rest = line.mid(colon + 1);
        // For ":USN: x" the pieces become "USN" and " x".
        if (first.isEmpty()) {
            // Nothing before the first colon: the line is cut at its next colon instead.
            const qsizetype next = rest.indexOf(QLatin1Char(':'));
            if (next < 0) pieces << rest;
            else {
                if (!rest.left(next).isEmpty()) pieces << rest.left(next);
                if (!rest.mid(next + 1).isEmpty()) pieces << rest.mid(next + 1);
            }
        } else {
            pieces << first;
            if (!rest.isEmpty()) pieces << rest;
        }
    }
    // "ST: ssdp:all" gives "ST" and "ssdp:all", as later colons stay in the value. "EXT:" leaves a
    // single piece and is no header, so mergeReply() skips it.
    if (pieces.size() != 2) return std::nullopt;
    auto trim = [](QString s) {
        qsizetype b = 0, e = s.size();
        while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t'))) ++b;
        while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t'))) --e;
        return s.mid(b, e - b);
    };
    return std::make_pair(trim(pieces[0]), trim(pieces[1]));
}

QString upToColon(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? text : text.left(colon);
}
} // namespace

QString Problem::operatorText() const
{
    switch (kind) {
    case Kind::localNetworkPermission:
        return QStringLiteral("This computer refused to send on the local network. Check that a firewall or network "
                              "policy lets the app use the local network, then press Find again.");
    case Kind::sendFailed:
        return QStringLiteral("Could not send the discovery request (error %1). Check that this device is on the same "
                              "Wi-Fi as the camera, or type the camera’s address above.")
            .arg(error);
    case Kind::socketFailed: return QStringLiteral("Could not open a network socket (error %1).").arg(error);
    }
    return {};
}

QString Problem::debugText() const
{
    // Indexed by the enum's numeric value, so the order here has to follow the declaration of
    // Kind, and a new kind needs its name added.
    static const char* const names[] = {"localNetworkPermission", "sendFailed", "socketFailed"};
    return QStringLiteral("%1(%2)").arg(QLatin1String(names[int(kind)])).arg(error);
}

Destination defaultDestination() { return destinationStore(); }
void setDefaultDestination(Destination destination) { destinationStore() = std::move(destination); }

QByteArray searchRequest()
{
    // The empty line at the end closes the header block. MX lets a device delay its answer by up
    // to two seconds, so a shorter search timeout can miss cameras. The HOST line stays the same
    // whatever destination the request is sent to.
    return QByteArrayLiteral("M-SEARCH * HTTP/1.1\r\n"
                             "HOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\n"
                             "MX: 2\r\n"
                             "ST: ssdp:all\r\n"
                             "\r\n");
}

void mergeReply(QList<DiscoveredWiFiCamera>& records, const QString& host, const QByteArray& datagram)
{
    const QString text = QString::fromUtf8(datagram);
    // Since the search asks for every kind of device, other makers' replies arrive too; a datagram
    // without "canon" anywhere in it is ignored.
    if (!text.contains(QLatin1String("canon"), Qt::CaseInsensitive)) return;
    QString uuid, service;
    std::optional<QString> location;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const auto header = headerLine(line);
        if (!header) continue;
        const QString name = header->first.toUpper();
        const QString& value = header->second;
        if (name == QLatin1String("USN")) {
            // "uuid:1234::urn:x" yields "1234".
            const qsizetype at = value.indexOf(QLatin1String("uuid:"));
            if (at >= 0) uuid = upToColon(value.mid(at + 5));
        } else if (name == QLatin1String("ST")) {
            // "urn:schemas-canon-com:service:X:1" yields "X". Other ST values leave the service
            // empty, but the reply still counts for its host.
            if (value.contains(QLatin1String("schemas-canon-com:service:")))
                service = upToColon(value.mid(value.lastIndexOf(QLatin1String("service:")) + 8));
        } else if (name == QLatin1String("LOCATION")) {
            location = value;
        }
    }
    // The host is the key, because one device answers an ssdp:all search with several datagrams.
    auto it = std::find_if(records.begin(), records.end(), [&](const DiscoveredWiFiCamera& c) { return c.host == host; });
    if (it == records.end()) {
        records.append({host, uuid, service, location, std::nullopt});
        return;
    }
    // Once a record has a service, later replies from that host change nothing, so the first Canon
    // service received wins.
    if (it->service.isEmpty() && !service.isEmpty()) {
        // The first reply without a Canon service is upgraded, keeping what it already knew.
        *it = {host, it->uuid.isEmpty() ? uuid : it->uuid, service, it->descriptionURL ? it->descriptionURL : location,
               std::nullopt};
    }
}

// Blocks its thread for the length of the search, which is why searchDetailed() runs it through
// QtConcurrent. Every return after the socket is opened has to close it first.
Outcome ssdpSearch(double timeout, Destination destination)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return {{}, Problem{Problem::Kind::socketFailed, errno}};
    timeval tv{};
    // The timeout is split into whole seconds and microseconds: 2.5 becomes 2 and 500,000.
    tv.tv_sec = time_t(std::floor(timeout));
    tv.tv_usec = suseconds_t((timeout - std::floor(timeout)) * 1'000'000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A time-to-live of 2 lets the multicast request pass one router at most.
    const int ttl = 2;
    (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(destination.port);
    // Accepts only a numeric IPv4 address; a host name ends here as sendFailed with EINVAL.
    if (::inet_pton(AF_INET, destination.address.toLatin1().constData(), &to.sin_addr) != 1) {
        ::close(fd);
        return {{}, Problem{Problem::Kind::sendFailed, EINVAL}};
    }
    const QByteArray request = searchRequest();
    if (::sendto(fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <= 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        // These three codes are reported as a refusal by the system, the one kind of problem that
        // searchAllowingPermissionPrompt() retries.
        const bool permission = error == EPERM || error == EACCES || error == EHOSTUNREACH;
        return {{}, Problem{permission ? Problem::Kind::localNetworkPermission : Problem::Kind::sendFailed, error}};
    }

    QList<DiscoveredWiFiCamera> records;
    QByteArray buffer(4096, '\0');
    // The socket's own timeout starts afresh with each receive, so steady replies could keep the
    // loop going; the deadline stops that. The total can still near twice the timeout: with 3 s, a
    // reply at 2.9 s allows one more wait of 3 s.
    QDeadlineTimer deadline(qint64(timeout * 1000));
    while (!deadline.hasExpired()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), size_t(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A receive that times out or fails ends the collection without a Problem; the cameras
        // found so far are the result.
        if (n <= 0) break;
        // QHostAddress expects host byte order, hence ntohl. Only the first n bytes belong to this
        // datagram, as the buffer may still hold the tail of a longer one.
        mergeReply(records, QHostAddress(ntohl(from.sin_addr.s_addr)).toString(), buffer.left(n));
    }
    ::close(fd);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.host < b.host; });
    return {records, std::nullopt};
}

std::optional<QString> modelNameFromDescription(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // A body that is not valid UTF-8 is rejected whole.
    if (decoder.hasError()) return std::nullopt;
    // The elements are tried in order of preference, and a missing, unclosed or blank one passes
    // the turn on: a blank friendlyName followed by a modelName of "EOS" gives "EOS". Tags must
    // match exactly, so an opening tag with attributes is not found.
    for (const char* element : {"friendlyName", "modelName", "modelDescription"}) {
        const QString open = QStringLiteral("<%1>").arg(QLatin1String(element));
        const QString close = QStringLiteral("</%1>").arg(QLatin1String(element));
        const qsizetype start = text.indexOf(open);
        if (start < 0) continue;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) continue;
        const QString value = text.mid(start + open.size(), end - start - open.size()).trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> fetchModelName(QString descriptionURL, QString answeringHost)
{
    // The description comes from the network: it may only be fetched over http from the
    // camera that answered, and only a small document is read.
    const QUrl url(descriptionURL, QUrl::StrictMode);
    // answeringHost is the sender's IPv4 address as text, so a URL that names the camera by host
    // name is refused as well.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host() != answeringHost) co_return std::nullopt;
    // The reply resumes this coroutine from inside its own finished signal, which a time-out or an
    // abort emits from deep in the reply's code: the manager, and the reply it owns, may only go
    // once that signal has returned, never with this frame.
    const QScopedPointer<QNetworkAccessManager, QScopedPointerDeleteLater> network(new QNetworkAccessManager);
    QNetworkRequest request(url);
    // A redirect could lead away from the host checked above, so none is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(3000);
    QNetworkReply* reply = network->get(request);
    // Stops an oversized document as soon as its headers announce it. A missing length reads as 0
    // and passes, which leaves the limit to the readyRead handler below.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maximumDescriptionBytes) reply->abort();
    });
    // Nothing is read from the reply until it has finished, so bytesAvailable() is the whole
    // amount received so far.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > maximumDescriptionBytes) reply->abort();
    });
    // An aborted or timed-out reply finishes too, so the coroutine resumes in those cases and the
    // error check below turns them into no name.
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> name;
    // With manual redirects Qt reports a 3xx answer as NoError, so the status needs its own test.
    if (reply->error() == QNetworkReply::NoError && !(status >= 300 && status < 400))
        name = modelNameFromDescription(reply->read(maximumDescriptionBytes + 1).left(maximumDescriptionBytes));
    co_return name;
}

QCoro::Task<Outcome> searchDetailed(double timeout) { return searchDetailed(timeout, defaultDestination()); }

QCoro::Task<std::optional<Outcome>> searchAllowingPermissionPrompt(std::function<QCoro::Task<Outcome>()> search,
                                                                   Platform::Clock* clock,
                                                                   std::chrono::milliseconds retryAfter,
                                                                   Platform::CancelToken token,
                                                                   std::function<void()> beforeRetry)
{
    QCoro::Task<Outcome> first = search();
    Outcome outcome = co_await std::move(first);
    // Success and every other kind of problem are returned at once; only a refused send is worth a
    // second try.
    if (!outcome.problem || outcome.problem->kind != Problem::Kind::localNetworkPermission) co_return outcome;
    // nullopt stands for cancelled, here and after the pause, and is distinct from an Outcome that
    // carries a problem.
    if (token.isCancelled()) co_return std::nullopt;
    // Runs before the pause, so it may be called although a cancellation then prevents the second
    // search.
    if (beforeRetry) beforeRetry();
    QCoro::Task<bool> pause = Platform::sleepFor(*clock, retryAfter, token);
    if (!co_await std::move(pause)) co_return std::nullopt;
    QCoro::Task<Outcome> second = search();
    // The second outcome is final even if it is another refusal, so at most two searches run.
    co_return co_await std::move(second);
}

QCoro::Task<Outcome> searchDetailed(double timeout, Destination destination)
{
    // The lambda captures copies, so the pool thread does not depend on this coroutine's frame.
    Outcome outcome = co_await QtConcurrent::run([timeout, destination] { return ssdpSearch(timeout, destination); });
    for (DiscoveredWiFiCamera& camera : outcome.cameras) {
        if (!camera.descriptionURL) continue;
        // Each fetch is awaited before the next begins, so three cameras that accept no data
        // exchange can add about 3 × 3 s = 9 s to the search.
        camera.modelName = co_await fetchModelName(*camera.descriptionURL, camera.host);
    }
    auto& log = KivoLog::Log::shared();
    if (outcome.problem) {
        log.error(kPtpip, QStringLiteral("discovery: could not search — ") + outcome.problem->debugText());
    } else {
        QStringList items;
        // A camera without a fetched name is still listed, with "?" in its place.
        for (const auto& c : outcome.cameras)
            items << QStringLiteral("%1@%2 [%3]").arg(c.modelName.value_or(QStringLiteral("?")), c.host, c.doorDescription());
        log.info(kPtpip, QStringLiteral("discovery: %1 Canon camera(s) — %2").arg(QString::number(outcome.cameras.size()), items.join(QStringLiteral(", "))));
    }
    co_return outcome;
}

QCoro::Task<QList<DiscoveredWiFiCamera>> search(double timeout)
{
    // The problem is discarded here, so an empty list can mean either no camera or a failed
    // search; searchDetailed() tells them apart.
    const Outcome outcome = co_await searchDetailed(timeout);
    co_return outcome.cameras;
}

} // namespace CanonWiFiDiscovery

} // namespace KivoPTPKit
