/*
 * Shows the camera's clock beside this computer's and sends a chosen time and zone to the camera.
 * The model holds the target instant, the zone and the last result; a change to them ends in its
 * one signal, on which the widget redraws from the model's texts. Input goes the other way: the
 * editor, picker and buttons call the model, which signals back. The camera is read when the sheet
 * is first shown. Both camera calls are coroutines, so the sheet may be gone by the time they
 * resume.
 */
#include "KivoPTPUIKit/CameraClockSheet.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/ClockZones.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/MediumDateFormatter.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <cmath>

namespace KivoPTPUIKit {

using KivoPTPKit::VendorPieceProvider;
using KivoPTPKit::VendorPieces;

// The formatter lives until the program ends, which matters because the model keeps only a
// reference to it.
const KivoUIKit::MediumDateFormatter& cameraClockFormatter()
{
    static const KivoUIKit::MediumDateFormatter formatter;
    return formatter;
}

QString clockDifferenceText(const std::optional<QDateTime>& camera, const QDateTime& now)
{
    if (!camera || !camera->isValid()) return QStringLiteral("—");
    // Positive means the camera is ahead. Rounding comes before the sync test, so 1.4 s off still
    // counts as in sync while 1.5 s becomes 2 s. A camera 3725 s fast gives "Camera is 1 h 2 min
    // ahead", the odd 5 s being dropped.
    const qint64 d = std::llround(double(now.msecsTo(*camera)) / 1000.0);
    if (d >= -1 && d <= 1) return QStringLiteral("In sync");
    const qint64 s = std::llabs(d);
    QString magnitude;
    // Days stand alone without hours: 100000 s reads "1 day", and the plural starts at two full
    // days, 172800 s.
    if (s >= 86400) magnitude = QStringLiteral("%1 day%2").arg(s / 86400).arg(s >= 172800 ? "s" : "");
    else if (s >= 3600) magnitude = QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
    else if (s >= 60) magnitude = QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    else magnitude = QStringLiteral("%1 s").arg(s);
    return QStringLiteral("Camera is %1 %2").arg(magnitude, d > 0 ? QStringLiteral("ahead") : QStringLiteral("behind"));
}

std::optional<QDateTime> cameraClockAt(const KivoPTPKit::PTPCameraManaging* camera, const QDateTime& now)
{
    if (!camera) return std::nullopt;
    const std::optional<QDateTime> clock = camera->cameraClock();
    const std::optional<QDateTime> readAt = camera->cameraClockReadAt();
    // Without a valid reading time the elapsed time is unknown, so the stored value is returned as
    // it is, which may be empty or invalid; callers must allow for both.
    if (!clock || !clock->isValid() || !readAt || !readAt->isValid() || !now.isValid()) return clock;
    // A clock read as 12:00:05 when this computer showed 12:00:00 becomes 12:00:35 at 12:00:30
    // here, so the 5 s difference stays constant between readings.
    return clock->addMSecs(readAt->msecsTo(now));
}

QString utcOffsetText(int seconds)
{
    // The clock views write the minus sign; the zone labels keep the plain hyphen.
    return ClockZones::offsetText(seconds, QChar(0x2212));
}

QDateTime instantFromWallTime(const QDate& date, const QTime& time, const QTimeZone& zone)
{
    QDateTime instant(date, time, zone);
    // The round trip through the zone shows whether the wall time exists. If clocks jump from
    // 02:00 to 03:00, 02:30 does not come back as 02:30, and the code below takes 03:30 instead.
    if (instant.isValid() && instant.toTimeZone(zone).time() == time) return instant;
    // In a spring-forward gap: the same wall time an hour on exists.
    const QDateTime later(date, time.addSecs(3600), zone);
    return later.isValid() ? later : instant;
}

namespace {

// Null for a missing camera as well as for one without vendor pieces, so callers need a single
// test before they look at the optional hooks.
const VendorPieces* piecesOf(const KivoPTPKit::PTPCameraManaging* camera)
{
    return camera ? VendorPieceProvider::shared().pieces(*camera) : nullptr;
}

} // namespace

// --- Model ---

CameraClockSheetModel::CameraClockSheetModel(KivoPTPKit::PTPCameraManaging* camera, Platform::Clock& clock,
                                             QTimeZone deviceZone, const KivoUIKit::MediumDateFormatter& dates,
                                             QObject* parent)
    : QObject(parent), m_camera(camera), m_clock(clock), m_deviceZone(std::move(deviceZone)), m_dates(dates),
      m_clockNow(clock.now()), m_clockTarget(m_clockNow), m_zoneId(QString::fromUtf8(m_deviceZone.id()))
{
    if (m_camera) {
        using M = KivoPTPKit::PTPCameraManaging;
        // All three camera signals are passed on as the model's own, so a view has one signal to
        // follow and reads the texts afresh each time.
        for (auto signal : {&M::cameraClockChanged, &M::cameraClockNoteChanged, &M::connectionStateChanged}) {
            connect(m_camera, signal, this, &CameraClockSheetModel::changed);
        }
        if (const auto* pieces = piecesOf(m_camera); pieces && pieces->observeCameraZone) {
            pieces->observeCameraZone(this, [this] { emit changed(); });
        }
    }
}

QTimeZone CameraClockSheetModel::selectedZone() const
{
    const QTimeZone zone(m_zoneId.toUtf8());
    // An id the time zone database does not know falls back to the device zone, so callers get a
    // zone they can convert with.
    return zone.isValid() ? zone : m_deviceZone;
}

QList<CameraClockSheetModel::Row> CameraClockSheetModel::nowRows() const
{
    // The camera's clock is run on to the same m_clockNow that the device row and the difference
    // use, so the rows agree with each other even if time passes between calls.
    const std::optional<QDateTime> cameraClock = cameraClockAt(m_camera, m_clockNow);
    QList<Row> rows{{QStringLiteral("Camera"), cameraClock ? m_dates.text(*cameraClock) : QStringLiteral("—")}};
    if (const auto* pieces = piecesOf(m_camera); pieces && pieces->cameraZone) {
        const VendorPieces::CameraZone zone = pieces->cameraZone();
        // The zone row appears only once the camera's offset is known, so the list has three or
        // four rows and the widget must cope with both.
        if (zone.utcOffsetSeconds) {
            QString value = utcOffsetText(*zone.utcOffsetSeconds);
            if (zone.summerTime.value_or(false)) value += QStringLiteral(", daylight saving on");
            rows << Row{QStringLiteral("Camera time zone"), value};
        }
    }
    rows << Row{QStringLiteral("This device"), m_dates.text(m_clockNow)}
         << Row{QStringLiteral("Difference"), clockDifferenceText(cameraClock, m_clockNow)};
    return rows;
}

std::optional<QString> CameraClockSheetModel::note() const
{
    return m_camera ? m_camera->cameraClockNote() : std::nullopt;
}

std::optional<QString> CameraClockSheetModel::zoneWarning() const
{
    const auto* pieces = piecesOf(m_camera);
    if (!pieces || !pieces->cameraZone || !pieces->cameraZoneMatches) return std::nullopt;
    const QTimeZone zone = selectedZone();
    // The match has three states. Only a definite false gives a warning; an empty answer, when the
    // match is not known, stays silent just like true.
    if (pieces->cameraZoneMatches(zone, m_clock.now()) != false) return std::nullopt;
    const int cameraOffset = pieces->cameraZone().utcOffsetSeconds.value_or(0);
    return QStringLiteral("The camera's Time Zone menu is on %1, but %2 is %3. Choose the matching city on the "
                          "camera's Time Zone menu; Set keeps the time exact either way.")
        .arg(utcOffsetText(cameraOffset), ClockZones::label(zone, m_clockNow),
             utcOffsetText(zone.offsetFromUtc(m_clockNow)));
}

QStringList CameraClockSheetModel::footerLines() const
{
    QStringList lines{m_edited ? QStringLiteral("Edited. \"Now\" resets to this device's clock.")
                               : QStringLiteral("Tracking this device's clock until you edit it.")};
    const auto* pieces = piecesOf(m_camera);
    // The vendor is tested first, so a Nikon gets its own text even if it also has the zone hook.
    if (pieces && pieces->vendor == KivoPTPKit::CameraVendor::nikon) {
        lines << QStringLiteral("A Nikon's Time Zone and Daylight Saving are camera-menu settings that cannot be set "
                                "over USB. Set writes the wall-clock time for the zone chosen here; set the camera's "
                                "own Time Zone menu to match.");
    } else if (pieces && pieces->cameraZone) {
        lines << QStringLiteral("A Canon's city is chosen on the camera's own Time Zone menu and cannot be set over "
                                "USB. Set writes the exact UTC time, and the daylight-saving flag when the camera's "
                                "zone matches the one chosen here.");
    }
    return lines;
}

void CameraClockSheetModel::editTarget(const QDateTime& instant)
{
    m_clockTarget = instant;
    // From here on pressSet() sends m_clockTarget instead of the time of the press, until
    // pressNow() clears the flag.
    m_edited = true;
    emit changed();
}

void CameraClockSheetModel::setZoneID(const QString& id)
{
    if (id == m_zoneId) return;
    // Only the zone changes; the target stays the same instant. A target of 12:00 UTC shown as
    // 21:00 in UTC+9 is shown as 22:00 after a switch to UTC+10, and the edited flag keeps its
    // value.
    m_zoneId = id;
    emit changed();
}

void CameraClockSheetModel::pressNow()
{
    m_clockTarget = m_clock.now();
    m_edited = false;
    m_clockNow = m_clock.now();
    emit changed();
}

QCoro::Task<> CameraClockSheetModel::pressSet()
{
    const QPointer<CameraClockSheetModel> self(this);
    // Time and zone are fixed before the wait, so edits made while the camera is answering do not
    // alter what is sent.
    const QDateTime time = m_edited ? m_clockTarget : m_clock.now();
    const QTimeZone zone = selectedZone();
    const QPointer<KivoPTPKit::PTPCameraManaging> camera = m_camera;
    bool ok = false;
    if (camera) ok = co_await camera->syncCameraClock(time, zone);
    // The model can be destroyed during the wait, when the sheet closes. No member may be touched
    // after a co_await before this test.
    if (!self) co_return;
    // m_camera is read again because the camera may also have gone meanwhile. With no camera, or
    // no error message from it, a failure falls back to the fixed text.
    std::optional<QString> error = m_camera ? m_camera->lastErrorMessage() : std::nullopt;
    m_syncResult = ok ? QStringLiteral("Camera clock set.") : error.value_or(QStringLiteral("The camera refused."));
    m_clockNow = m_clock.now();
    emit changed();
}

QCoro::Task<> CameraClockSheetModel::refreshOnOpen()
{
    const QPointer<CameraClockSheetModel> self(this);
    const QPointer<KivoPTPKit::PTPCameraManaging> camera = m_camera;
    if (camera) co_await camera->refreshCameraClock();
    if (!self) co_return;
    // Taken after the camera has answered, so the rows compare the fresh reading with the current
    // time. Without a camera this still brings the device row up to date.
    m_clockNow = m_clock.now();
    emit changed();
}

// --- Widget ---

CameraClockSheet::CameraClockSheet(KivoPTPKit::PTPCameraManaging* manager, const PTPViewStyle& style,
                                   std::function<void()> done, bool showsHeader, Platform::Clock* clock,
                                   QWidget* parent, const KivoUIKit::MediumDateFormatter* dates)
    : QWidget(parent)
{
    // The model is a child of the widget and is destroyed with it, which is why its coroutines
    // guard themselves.
    m_model = new CameraClockSheetModel(manager, clock ? *clock : Platform::Clock::system(),
                                        QTimeZone::systemTimeZone(), dates ? *dates : cameraClockFormatter(), this);
    setPtpViewStyle(this, style);
    setMinimumSize(460, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showsHeader) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 12, 12, 12);
        auto* title = new QLabel(QStringLiteral("Camera Clock"), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        header->addWidget(title);
        header->addStretch(1);
        m_done = new QPushButton(QStringLiteral("Done"), this);
        m_done->setDefault(true);
        connect(m_done, &QPushButton::clicked, this, [done] {
            if (done) done();
        });
        header->addWidget(m_done);
        column->addLayout(header);
    }
    auto* form = new QWidget(this);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(12, 8, 12, 12);

    auto* nowBox = new QGroupBox(QStringLiteral("Now"), form);
    applyRowBackground(nowBox, style);
    auto* nowColumn = new QVBoxLayout(nowBox);
    m_nowRows = new QVBoxLayout;
    nowColumn->addLayout(m_nowRows);
    m_note = captionLabel({}, nowBox);
    nowColumn->addWidget(m_note);
    formColumn->addWidget(nowBox);

    auto* setBox = new QGroupBox(QStringLiteral("Set"), form);
    applyRowBackground(setBox, style);
    auto* setForm = new QFormLayout(setBox);
    // The editor shows the target as wall-clock time in the chosen zone: it holds that wall time
    // as UTC, and an edit is turned back into an instant of the chosen zone.
    m_edit = new QDateTimeEdit(setBox);
    // UTC has no daylight-saving gaps, so the editor can hold any wall time; gaps of the chosen
    // zone are handled when the edit becomes an instant.
    m_edit->setTimeSpec(Qt::UTC);
    m_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    m_edit->setCalendarPopup(true);
    setForm->addRow(QStringLiteral("Set to"), m_edit);
    m_zones = new QComboBox(setBox);
    auto* items = new QStandardItemModel(m_zones);
    for (const ClockZones::Group& group : ClockZones::groups(m_model->deviceZone())) {
        auto* header = new QStandardItem(group.title);
        // Without flags a group title cannot be selected, and it carries no zone id, which the
        // picker's handler checks for.
        header->setFlags(Qt::NoItemFlags);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
        items->appendRow(header);
        for (const QTimeZone& zone : group.zones) {
            auto* item = new QStandardItem(QStringLiteral("  ") + ClockZones::label(zone));
            item->setData(QString::fromUtf8(zone.id()), Qt::UserRole);
            items->appendRow(item);
        }
    }
    m_zones->setModel(items);
    // Row 0 is that group's title. The handler is connected further down, so this selection does
    // not reach the model, which already starts in the device zone.
    m_zones->setCurrentIndex(1);   // the device's own zone, the first group's only zone
    setForm->addRow(QStringLiteral("Time zone"), m_zones);
    m_warning = captionLabel({}, setBox);
    m_warning->setStyleSheet(QStringLiteral("color: orange;"));
    setForm->addRow(m_warning);
    auto* buttons = new QHBoxLayout;
    m_now = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("arrow.counterclockwise")), QStringLiteral("Now"), setBox);
    m_set = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("clock.arrow.2.circlepath")),
                            QStringLiteral("Set Camera Clock"), setBox);
    // Push buttons in a dialog are auto-default, so Return in the editor could otherwise press Now
    // or Set.
    m_now->setAutoDefault(false);
    m_set->setAutoDefault(false);
    buttons->addWidget(m_now);
    buttons->addStretch(1);
    buttons->addWidget(m_set);
    setForm->addRow(buttons);
    m_result = captionLabel({}, setBox);
    setForm->addRow(m_result);
    formColumn->addWidget(setBox);
    for (int i = 0; i < 3; ++i) {
        m_footer << captionLabel({}, form);
        formColumn->addWidget(m_footer.last());
    }
    formColumn->addStretch(1);
    column->addWidget(form, 1);
    PTPStyledFormModifier(style).apply(form);

    // An edit to 14:30 with a UTC+9 zone is stored as 05:30 UTC. The model's signal then redraws
    // the editor, so a skipped time such as 02:30 is replaced on screen by the 03:30 that was
    // taken.
    connect(m_edit, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& wall) {
        m_model->editTarget(instantFromWallTime(wall.date(), wall.time(), m_model->selectedZone()));
    });
    connect(m_zones, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString id = m_zones->itemData(index, Qt::UserRole).toString();
        if (!id.isEmpty()) m_model->setZoneID(id);
    });
    connect(m_now, &QPushButton::clicked, m_model, &CameraClockSheetModel::pressNow);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_set, &QPushButton::clicked, m_model, [model = m_model] { model->pressSet(); });
    connect(m_model, &CameraClockSheetModel::changed, this, &CameraClockSheet::refresh);
    // No signal has been sent yet, so the first fill is done by hand.
    refresh();
}

void CameraClockSheet::chooseZone(const QString& id)
{
    const int index = m_zones->findData(id, Qt::UserRole);
    // Changing the index runs the picker's handler, which passes the id to the model. An unknown
    // id gives -1 and leaves the selection alone.
    if (index >= 0) m_zones->setCurrentIndex(index);
}

void CameraClockSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown; only the first one asks the
    // camera.
    if (m_refreshedOnOpen) return;
    m_refreshedOnOpen = true;
    m_model->refreshOnOpen();
}

void CameraClockSheet::showTarget()
{
    // A reset by Now or a change of zone redraws the editor; that is no edit by the user. Other
    // changes (a new camera clock) leave the editor alone while the user may be typing in it.
    const std::pair<QDateTime, QString> shown{m_model->clockTarget(), m_model->clockZoneID()};
    if (shown == m_shownTarget) return;
    m_shownTarget = shown;
    // Without the blocker, setting the editor would run the edit handler, mark the target as
    // edited and end the tracking.
    const QSignalBlocker blocker(m_edit);
    const QDateTime wall = m_model->clockTarget().toTimeZone(m_model->selectedZone());
    // Seconds are cut because the editor shows only minutes: 14:30:42 is held as 14:30:00, so an
    // edit to 14:31 means 14:31:00. While tracking, the time sent is read from the clock and keeps
    // its seconds.
    m_edit->setDateTime(QDateTime(wall.date(), QTime(wall.time().hour(), wall.time().minute()), Qt::UTC));
}

void CameraClockSheet::refresh()
{
    const auto rows = m_model->nowRows();
    // Labels are kept in pairs, row i at 2i and 2i + 1, and are added but not removed. When the
    // zone row goes and four rows become three, the loop below hides the last pair.
    while (m_nowLabels.size() < rows.size() * 2) {
        auto* line = new QHBoxLayout;
        auto* label = new QLabel(this);
        auto* value = new QLabel(this);
        line->addWidget(label);
        line->addStretch(1);
        line->addWidget(value);
        m_nowRows->addLayout(line);
        m_nowLabels << label << value;
    }
    for (int i = 0; i < m_nowLabels.size() / 2; ++i) {
        const bool used = i < rows.size();
        m_nowLabels[2 * i]->setVisible(used);
        m_nowLabels[2 * i + 1]->setVisible(used);
        if (!used) continue;
        m_nowLabels[2 * i]->setText(rows[i].label);
        m_nowLabels[2 * i + 1]->setText(rows[i].value);
    }
    const auto note = m_model->note();
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
    const auto warning = m_model->zoneWarning();
    m_warning->setText(warning.value_or(QString()));
    m_warning->setVisible(warning.has_value());
    const auto result = m_model->clockSyncResult();
    m_result->setText(result.value_or(QString()));
    m_result->setVisible(result.has_value());
    const QStringList footer = m_model->footerLines();
    for (int i = 0; i < m_footer.size(); ++i) {
        // Labels without a line of their own are hidden, so the number of footer lines may vary up
        // to the number of labels made.
        m_footer[i]->setVisible(i < footer.size());
        if (i < footer.size()) m_footer[i]->setText(footer[i]);
    }
    showTarget();
}

} // namespace KivoPTPUIKit
