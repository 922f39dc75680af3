// The six settings (aperture, shutter speed, ISO, white balance, image quality, image size):
// reads, labels, option lists and writes; and the camera clock.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"

#include "Platform/Clock.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kSettings = QStringLiteral("ptp.settings");
const QString kSession = QStringLiteral("nikon.session");
// Shown as the current value when the body reports none.
const QString kNoValue = QStringLiteral("\u2014");

QString lowerHex(quint32 v) { return QString::number(v, 16); }

// The text of a failed write: a refusal by the body in the Nikon words for its code.
QString writeErrorText(const std::exception& e)
{
    // Only an error of kind cameraError holds a response code from the body; any other failure,
    // PTP or not, falls through to describeError.
    if (const auto* ptp = dynamic_cast<const PTPSession::PTPError*>(&e); ptp && ptp->kind() == PTPSession::PTPError::Kind::cameraError)
        return NikonResponseCode::description(ptp->code());
    return describeError(e);
}

// "white balance" → "White Balance", "ISO" → "Iso".
QString capitalised(const QString& name)
{
    // split keeps empty parts, so doubled spaces survive the join; the loop skips those parts.
    QStringList words = name.split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// The standard UTC text of an instant: "2025-03-14 09:15:02 +0000".
QString utcText(const QDateTime& moment)
{
    // The conversion must come first: the "+0000" is fixed text and would be false for a moment
    // still in local time.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}
} // namespace

// --- reads -----------------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::refreshAllSettings()
{
    // The manager can be destroyed while a read is suspended. The QPointer turns null then and is
    // tested after each await, before any member is touched.
    QPointer<NikonCameraManager> self(this);
    if (!m_controller) co_return;
    // Reads run one after another. refreshProperty handles its own read failures, so one refused
    // property does not keep the others from being read.
    for (quint16 code : {kAperture, kShutter, kISO, kWhiteBalance, kQuality, kImageSize}) {
        co_await refreshProperty(code);
        if (!self) co_return;
    }
    // One entry of the dump: label "400" with 20 options gives "ISO=400 (20)". The three-argument
    // arg() fills all markers in one pass, so a "%" inside a label is not taken for a marker.
    auto part = [this](const QString& key, quint16 code) {
        return QStringLiteral("%1=%2 (%3)").arg(key, m_labels.value(code), QString::number(m_options.value(code).size()));
    };
    logInfo(kSettings, QStringLiteral("Nikon property dump: ") + QStringList{part(QStringLiteral("Av"), kAperture),
                                                                             part(QStringLiteral("Tv"), kShutter),
                                                                             part(QStringLiteral("ISO"), kISO),
                                                                             part(QStringLiteral("WB"), kWhiteBalance),
                                                                             part(QStringLiteral("Q"), kQuality),
                                                                             part(QStringLiteral("Size"), kImageSize)}
                                                                     .join(QLatin1Char(' ')));
}

// Reads one property descriptor and turns it into the label, the option list and the wire data
// that applyLabel needs for a later write. A failed read is only logged and leaves the earlier
// label and options standing.
QCoro::Task<> NikonCameraManager::refreshProperty(quint16 code)
{
    QPointer<NikonCameraManager> self(this);
    // This copy keeps the controller alive through the await, even if m_controller is reset or
    // replaced meanwhile.
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    // Taken before the await, so that live() can check the answer against the connection it was
    // asked on.
    const Connection connection = m_connection.current();
    std::optional<NikonPropDesc> desc;
    try {
        desc = co_await controller->getPropDesc(code);
    } catch (const std::exception& e) {
        if (self) logInfo(kSettings, QStringLiteral("GetDevicePropDesc 0x%1 failed: %2").arg(lowerHex(code), describeError(e)));
        co_return;
    }
    if (!live(self, connection)) co_return;
    NikonConnection& conn = connection->state;
    // applyLabel sends its value in this type, so it is kept for every code read, including those
    // without a label entry.
    conn.propTypes.insert(code, desc->dataType);

    // Image size is a string property: the body's own texts serve as label and options, and no
    // wire numbers are stored for it.
    if (code == kImageSize) {
        const std::optional<QString> current = desc->current ? desc->current->stringValue() : std::nullopt;
        QStringList options;
        for (const PTPValue& choice : desc->choices)
            if (const auto text = choice.stringValue()) options << *text;
        setLabel(kImageSize, current.value_or(kNoValue));
        setOptions(kImageSize, options);
        co_return;
    }

    const QList<quint32> values = desc->choiceUInt32s();
    // Quality labels are made with the list of offered values at hand. It is kept because
    // applyLabel must give the formatter the same list to turn a label back into its number.
    if (code == kQuality) conn.imageQualityChoices = values;
    const QList<quint32> qualityChoices = code == kQuality ? values : QList<quint32>{};
    const std::optional<quint32> current = desc->currentUInt32();
    const QString label = current ? NikonPropertyFormatter::label(code, *current, qualityChoices) : kNoValue;
    QStringList options;
    // One option per value, in the same order: option i belongs to values[i]. applyLabel depends
    // on this pairing, so nothing may be sorted, dropped or merged here.
    for (quint32 value : values) options << NikonPropertyFormatter::label(code, value, qualityChoices);
    // Codes without an entry in m_labels are not published. Values and options are replaced
    // without an await in between, so no other coroutine on this thread finds a new list beside an
    // old one.
    if (m_labels.contains(code)) {
        conn.choiceValues.insert(code, values);
        setLabel(code, label);
        setOptions(code, options);
    }
    // A read-only property still gets its label and options above; this is only noted in the log.
    if (!desc->isWritable) logDebug(kSettings, QStringLiteral("0x%1 is read-only in the current mode").arg(lowerHex(code)));
}

// Supplies the "old" text for the log lines of applyLabel. Image size is left out because
// setImageSize takes its old text from imageSize().
QString NikonCameraManager::currentLabel(quint16 code) const
{
    if (code == kImageSize || !m_labels.contains(code)) return QStringLiteral("?");
    return m_labels.value(code);
}

// --- writes ----------------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::setAperture(QString label) { return applyLabel(kAperture, QStringLiteral("aperture"), std::move(label)); }
QCoro::Task<> NikonCameraManager::setShutterSpeed(QString label) { return applyLabel(kShutter, QStringLiteral("shutter"), std::move(label)); }
QCoro::Task<> NikonCameraManager::setISO(QString label) { return applyLabel(kISO, QStringLiteral("ISO"), std::move(label)); }
QCoro::Task<> NikonCameraManager::setWhiteBalance(QString label)
{
    return applyLabel(kWhiteBalance, QStringLiteral("white balance"), std::move(label));
}
QCoro::Task<> NikonCameraManager::setImageQuality(QString label)
{
    return applyLabel(kQuality, QStringLiteral("image quality"), std::move(label));
}

// Common path of the five numeric settings: find the wire value, send it, then publish the label
// without reading the property back. logName appears in the log and, capitalised, in the error
// message: "white balance" gives "White Balance: ...".
QCoro::Task<> NikonCameraManager::applyLabel(quint16 code, QString logName, QString label)
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();
    const NikonConnection& conn = connection->state;

    // The label is looked up among the values the body offers first: a body lists 1/60 s as
    // 166, which the label "1/60" reads back as 167 (refused), and a value without a name
    // ("WB 0x801a") is offered all the same. The formatter's reading covers the rest.
    std::optional<quint32> raw;
    // With options "1/50", "1/60" and values 200, 166, the label "1/60" has index 1 and sends 166.
    // If two values share a label, indexOf finds the first.
    const qsizetype index = m_options.value(code).indexOf(label);
    const QList<quint32> offered = conn.choiceValues.value(code);
    // The upper bound guards against a value list that is shorter than the option list; the
    // formatter then has to find the number.
    if (index >= 0 && index < offered.size()) raw = offered.at(index);
    if (!raw) raw = NikonPropertyFormatter::raw(code, label, code == kQuality ? conn.imageQualityChoices : QList<quint32>{});
    // An unknown label sends nothing and sets no error message; it only leaves a log line.
    if (!raw) {
        logError(kSettings, QStringLiteral("%1: no wire value for label '%2'").arg(logName, label));
        co_return;
    }
    // Until the property has been read on this connection its type is unknown, and uint16 is
    // assumed.
    const PTPDataType type = conn.propTypes.value(code, PTPDataType::uint16);
    // Fetched before the write, because a refresh during the await may change the stored label.
    const QString old = currentLabel(code);
    // The failure is carried out of the catch block so that success and failure both pass the
    // live() check before the log or the manager is touched.
    std::optional<QString> failure;
    try {
        co_await controller->setProperty(code, *raw, type);
    } catch (const std::exception& e) {
        failure = writeErrorText(e);
    }
    if (!live(self, connection)) co_return;
    if (failure) {
        logError(kSettings, QStringLiteral("%1: %2 → %3 FAILED — %4").arg(logName, old, label, *failure));
        setLastErrorMessage(capitalised(logName) + QStringLiteral(": ") + *failure);
        co_return;
    }
    // Only the label changes here; options and offered values stay as last read.
    setLabel(code, label);
    logInfo(kSettings, QStringLiteral("%1: %2 → %3 (sent OK)").arg(logName, old, label));
}

// Sends the option text itself, since the property is a string and needs no lookup. Unlike
// applyLabel it does not set the label, but leaves that to the read at the end.
QCoro::Task<> NikonCameraManager::setImageSize(QString label)
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();
    const QString old = imageSize();
    std::optional<QString> failure;
    try {
        co_await controller->setStringProperty(kImageSize, label);
    } catch (const std::exception& e) {
        failure = describeError(e); // the standard PTP text of a refusal
    }
    if (!live(self, connection)) co_return;
    if (failure) {
        logError(kSettings, QStringLiteral("image size: %1 → %2 FAILED: %3").arg(old, label, *failure));
        setLastErrorMessage(QStringLiteral("Failed to set image size: ") + *failure);
        co_return;
    }
    logInfo(kSettings, QStringLiteral("image size: %1 → %2 (sent OK)").arg(old, label));
    // The label shown afterwards is what the body reports, which need not be the text that was
    // asked for.
    co_await refreshProperty(kImageSize);
}

// --- camera clock ----------------------------------------------------------------------------

void NikonCameraManager::setCameraClock(std::optional<QDateTime> value)
{
    // The body's clock runs on after it is read: the views compare it with this computer's
    // time at the moment it was read, not at the moment they are drawn.
    std::optional<QDateTime> readAt = value ? std::optional<QDateTime>(m_env.clock->now()) : std::nullopt;
    // Clearing an empty clock emits nothing. A repeated equal reading is still announced when it
    // was taken at another moment, since views need the new readAt.
    if (m_cameraClock == value && m_cameraClockReadAt == readAt) return;
    // willChange goes out while the old values still stand, cameraClockChanged once both fields
    // are new; the pair must not be split by a signal.
    emit willChange();
    m_cameraClock = std::move(value);
    m_cameraClockReadAt = std::move(readAt);
    emit cameraClockChanged();
}

QCoro::Task<> NikonCameraManager::refreshCameraClock()
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();
    std::optional<QString> text;
    try {
        text = co_await controller->getStringProperty(NikonPropCode::dateTime);
    } catch (const std::exception& e) {
        if (self) logInfo(kSession, QStringLiteral("DateTime not readable: ") + describeError(e));
        // A failed read keeps the last known clock, whereas a missing or unparsable text below
        // clears it.
        co_return;
    }
    if (!live(self, connection)) co_return;
    const std::optional<QDateTime> date = text ? NikonDateTime::parse(*text) : std::nullopt;
    setCameraClock(date);
    logDebug(kSession, QStringLiteral("camera clock (DateTime) = ") + (date ? utcText(*date) : QStringLiteral("unparsed")));
}

QCoro::Task<bool> NikonCameraManager::syncCameraClock()
{
    return syncCameraClock(m_env.clock->now(), QTimeZone::systemTimeZone());
}

QCoro::Task<bool> NikonCameraManager::syncCameraClock(QDateTime date, QTimeZone zone)
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return false;
    const Connection connection = m_connection.current();
    // The time as last read, kept for the log because the refresh below overwrites it; "?" if none
    // is stored.
    const QString before = m_cameraClock ? utcText(*m_cameraClock) : QStringLiteral("?");
    // The instant is written out for the given zone. The success line logs both the UTC form and
    // this text, so a zone mix-up can be seen there.
    const QString text = NikonDateTime::format(date, zone);
    std::optional<QString> failure;
    try {
        co_await controller->setStringProperty(NikonPropCode::dateTime, text);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!live(self, connection)) co_return false;
    if (failure) {
        logError(kSettings, QStringLiteral("camera clock: %1 → %2 FAILED: %3").arg(before, utcText(date), *failure));
        setLastErrorMessage(QStringLiteral("Failed to set the camera clock: ") + *failure);
        co_return false;
    }
    logInfo(kSettings, QStringLiteral("camera clock: %1 → %2 (sent OK, as %3 in %4)")
                           .arg(before, utcText(date), text, QString::fromUtf8(zone.id())));
    // Reads the clock back so that the stored time and its reading moment belong together again.
    // The result stays true even if this read fails, because the body has accepted the write.
    co_await refreshCameraClock();
    co_return true;
}

} // namespace KivoPTPKit
