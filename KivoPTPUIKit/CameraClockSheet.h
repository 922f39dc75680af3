#pragma once
// The camera clock sheet: the camera's clock beside this computer's, the difference, and a
// time and zone to send to the camera (tracking this computer's clock until the user edits the
// time). `CameraClockSheetModel` holds the sheet's state and texts; `CameraClockSheet` is the
// thin widget over it. Also the clock texts the settings screen's clock section shares.
// GUI thread only.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace KivoPTPKit { class PTPCameraManaging; }
namespace KivoUIKit { class MediumDateFormatter; }
namespace Platform { class Clock; }

namespace KivoPTPUIKit {

struct PTPViewStyle;

// The formatter of the camera's and this computer's clock in the clock views: the medium date
// and time style of the user's locale, in this computer's time zone. Made on first use (safely
// when two ask at once), never changed; GUI thread.
const KivoUIKit::MediumDateFormatter& cameraClockFormatter();
// "In sync" within a second (rounded, halves away from zero); else "Camera is 1 min 30 s behind".
QString clockDifferenceText(const std::optional<QDateTime>& camera, const QDateTime& now);
// The camera's clock at this computer's time `now`: the value last read from the body (or
// written to it), run on by the time that passed here since. A body reports its clock when
// asked or when it changes, not every second, so the stored value alone falls behind.
std::optional<QDateTime> cameraClockAt(const KivoPTPKit::PTPCameraManaging* camera, const QDateTime& now);
// "UTC+9", "UTC−3:30" (minus sign U+2212); a remainder under a minute is not shown.
QString utcOffsetText(int seconds);
// The instant of a wall-clock time in `zone`; a time that a daylight-saving change skips is
// taken as the same time one hour later (the first wall time that exists after the gap).
QDateTime instantFromWallTime(const QDate& date, const QTime& time, const QTimeZone& zone);

class CameraClockSheetModel : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // `dates`: how the clocks are written (outlives the model).
    CameraClockSheetModel(KivoPTPKit::PTPCameraManaging* camera, Platform::Clock& clock,
                          QTimeZone deviceZone = QTimeZone::systemTimeZone(),
                          const KivoUIKit::MediumDateFormatter& dates = cameraClockFormatter(), QObject* parent = nullptr);

    QDateTime clockNow() const { return m_clockNow; }
    QDateTime clockTarget() const { return m_clockTarget; }
    bool clockTargetEdited() const { return m_edited; }
    QString clockZoneID() const { return m_zoneId; }
    std::optional<QString> clockSyncResult() const { return m_syncResult; }
    QTimeZone deviceZone() const { return m_deviceZone; }
    // The zone named by clockZoneID(), or the device zone when the database does not know it.
    QTimeZone selectedZone() const;

    // Section "Now": Camera, [Camera time zone], This device, Difference.
    QList<Row> nowRows() const;
    std::optional<QString> note() const;
    // The orange warning under the zone picker, for a camera whose zone differs from the chosen one.
    std::optional<QString> zoneWarning() const;
    QStringList footerLines() const;

    // The user edited the picker to `instant`; the Now button's reset does not come here.
    void editTarget(const QDateTime& instant);
    void setZoneID(const QString& id);
    void pressNow();
    // Sends the target (or, while tracking, the time of the press) in the chosen zone.
    QCoro::Task<> pressSet();
    QCoro::Task<> refreshOnOpen();

signals:
    void changed();

private:
    QPointer<KivoPTPKit::PTPCameraManaging> m_camera;
    Platform::Clock& m_clock;
    QTimeZone m_deviceZone;
    const KivoUIKit::MediumDateFormatter& m_dates;
    QDateTime m_clockNow;
    QDateTime m_clockTarget;
    bool m_edited = false;
    QString m_zoneId;
    std::optional<QString> m_syncResult;
};

class CameraClockSheet : public QWidget {
    Q_OBJECT
public:
    // `done` runs from the header's "Done" (shown only with `showsHeader`). `clock`: null for
    // the system clock; `dates`: null for cameraClockFormatter().
    CameraClockSheet(KivoPTPKit::PTPCameraManaging* manager, const PTPViewStyle& style, std::function<void()> done,
                     bool showsHeader, Platform::Clock* clock = nullptr, QWidget* parent = nullptr,
                     const KivoUIKit::MediumDateFormatter* dates = nullptr);

    CameraClockSheetModel& model() { return *m_model; }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* nowButton() const { return m_now; }
    QPushButton* setButton() const { return m_set; }
    QDateTimeEdit* targetEdit() const { return m_edit; }
    QComboBox* zonePicker() const { return m_zones; }
    // Selects the zone as the user would in the picker.
    void chooseZone(const QString& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showTarget();

    CameraClockSheetModel* m_model = nullptr;
    bool m_refreshedOnOpen = false;
    std::pair<QDateTime, QString> m_shownTarget;   // what the editor shows: target and zone
    QPushButton* m_done = nullptr;
    QPushButton* m_now = nullptr;
    QPushButton* m_set = nullptr;
    QDateTimeEdit* m_edit = nullptr;
    QComboBox* m_zones = nullptr;
    QVBoxLayout* m_nowRows = nullptr;
    QList<QLabel*> m_nowLabels;
    QLabel* m_note = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_result = nullptr;
    QList<QLabel*> m_footer;
};

} // namespace KivoPTPUIKit
