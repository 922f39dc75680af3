/*
 * Shows the camera's clock and its difference from the device, with an optional switch and a
 * button that opens the clock sheet. The time and the difference are computed from m_clockNow, a
 * stored moment, so both refer to the same instant and stand still between updates. That moment
 * moves when a refresh started by showing the section completes, when a new clock value arrives
 * while visible, and when the dialog closes. Other camera signals call refresh() alone, which
 * rewrites the rows for the moment already stored.
 */
#include "KivoPTPUIKit/CameraClockSection.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/MediumDateFormatter.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

QString CameraClockSection::footerText(bool showsSwitch)
{
    if (!showsSwitch)
        return QStringLiteral("Photos carry the camera's clock in their EXIF time. Set Camera Clock sets the camera to "
                              "this device's clock and zone, or to a time or zone you choose.");
    return QStringLiteral("Photos carry the camera's clock in their EXIF time. With the switch on, every connect sets "
                          "the camera to this device's clock and zone. Set Camera Clock lets you choose a different "
                          "time or zone.");
}

std::optional<QString> CameraClockSection::zoneWarningText(std::optional<bool> zoneMatches,
                                                           std::optional<int> cameraOffset, int deviceOffset)
{
    // An empty zoneMatches also compares unequal to false, so "unknown" is treated like "matches"
    // and gives no warning. Only a definite mismatch with a known camera offset goes on.
    if (zoneMatches != false || !cameraOffset) return std::nullopt;
    return QStringLiteral("Camera time zone is %1; this device is %2.")
        .arg(utcOffsetText(*cameraOffset), utcOffsetText(deviceOffset));
}

CameraClockSection::CameraClockSection(KivoPTPKit::PTPCameraManaging* camera, std::optional<BoolBinding> syncClockOnConnect,
                                       const PTPViewStyle& style, Platform::Clock& clock, QWidget* parent,
                                       const KivoUIKit::MediumDateFormatter* dates)
    : QGroupBox(header(), parent), m_camera(camera), m_binding(std::move(syncClockOnConnect)), m_clock(clock),
      m_dates(dates ? *dates : cameraClockFormatter()), m_clockNow(clock.now())
{
    applyRowBackground(this, style);
    auto* column = new QVBoxLayout(this);
    if (m_binding) {
        m_toggle = new QCheckBox(QStringLiteral("Set camera clock on connect"), this);
        // Set before the signal is connected, so that showing the stored value does not write it
        // back through the binding.
        m_toggle->setChecked(m_binding->get && m_binding->get());
        connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
            if (m_binding->set) m_binding->set(on);
        });
        column->addWidget(m_toggle);
    }
    // Whatever needs a connected camera sits in this one child widget, so refresh() can hide it as
    // a whole while the switch and the footer stay.
    m_cameraRows = new QWidget(this);
    auto* rows = new QVBoxLayout(m_cameraRows);
    rows->setContentsMargins(0, 0, 0, 0);
    auto addRow = [&](const QString& label) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(label, m_cameraRows));
        line->addStretch(1);
        auto* value = new QLabel(m_cameraRows);
        line->addWidget(value);
        rows->addLayout(line);
        return value;
    };
    m_cameraNow = addRow(QStringLiteral("Camera now"));
    m_difference = addRow(QStringLiteral("Difference"));
    m_note = captionLabel({}, m_cameraRows);
    rows->addWidget(m_note);
    m_warning = captionLabel({}, m_cameraRows);
    m_warning->setStyleSheet(QStringLiteral("color: orange;"));
    rows->addWidget(m_warning);
    m_setClock = entryRowButton(QStringLiteral("clock.arrow.2.circlepath"), QStringLiteral("Set Camera Clock…"), m_cameraRows);
    connect(m_setClock, &QPushButton::clicked, this, &CameraClockSection::openClockSheet);
    rows->addWidget(m_setClock);
    column->addWidget(m_cameraRows);
    column->addWidget(captionLabel(footerText(m_binding.has_value()), this));

    if (m_camera) {
        connect(m_camera, &KivoPTPKit::PTPCameraManaging::cameraClockChanged, this, [this] {
            // A new clock value is compared with the moment it arrived.
            if (isVisible()) m_clockNow = m_clock.now();
            // Runs while hidden too, then with the old moment; the next showEvent() queries the
            // camera again and takes a new one.
            refresh();
        });
        using M = KivoPTPKit::PTPCameraManaging;
        for (auto signal : {&M::cameraClockNoteChanged, &M::connectionStateChanged, &M::supportsClockSyncChanged}) {
            connect(m_camera, signal, this, &CameraClockSection::refresh);
        }
        // The camera's zone is watched through the vendor pieces, which may be absent or may lack
        // this hook. The zone warning is then recomputed only when something else calls refresh().
        if (const auto* pieces = KivoPTPKit::VendorPieceProvider::shared().pieces(*m_camera);
            pieces && pieces->observeCameraZone) {
            pieces->observeCameraZone(this, [this] { refresh(); });
        }
    }
    // Has to come last, since refresh() uses the labels without checking that they exist.
    refresh();
}

bool CameraClockSection::showingClockSheet() const { return m_sheet != nullptr; }

QDialog* CameraClockSection::clockSheetDialog() const { return m_sheet; }

bool CameraClockSection::showsCameraRows() const
{
    return m_camera && m_camera->connectionState().isConnected() && m_camera->supportsClockSync();
}

QString CameraClockSection::cameraNowText() const
{
    const auto clock = cameraClockAt(m_camera, m_clockNow);
    return clock ? m_dates.text(*clock) : QStringLiteral("—");
}

QString CameraClockSection::differenceText() const
{
    return clockDifferenceText(cameraClockAt(m_camera, m_clockNow), m_clockNow);
}

std::optional<QString> CameraClockSection::zoneWarning() const
{
    if (!m_camera) return std::nullopt;
    const auto* pieces = KivoPTPKit::VendorPieceProvider::shared().pieces(*m_camera);
    // Both hooks are needed, one for the comparison and one for the camera's offset; without
    // either there is nothing to warn about.
    if (!pieces || !pieces->cameraZone || !pieces->cameraZoneMatches) return std::nullopt;
    const QTimeZone device = QTimeZone::systemTimeZone();
    // The device's offset is taken for a given moment because it can change with daylight saving:
    // the same zone may give 3600 seconds in winter and 7200 in summer.
    return zoneWarningText(pieces->cameraZoneMatches(device, m_clock.now()), pieces->cameraZone().utcOffsetSeconds,
                           device.offsetFromUtc(m_clockNow));
}

void CameraClockSection::refresh()
{
    if (m_toggle && m_binding->get) {
        // setChecked() emits toggled() when the value changes, and the connected handler would
        // write the value just read straight back to the host.
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(m_binding->get());
    }
    m_cameraRows->setVisible(showsCameraRows());
    m_cameraNow->setText(cameraNowText());
    m_difference->setText(differenceText());
    const auto note = m_camera ? m_camera->cameraClockNote() : std::nullopt;
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
    const auto warning = zoneWarning();
    m_warning->setText(warning.value_or(QString()));
    m_warning->setVisible(warning.has_value());
}

void CameraClockSection::showEvent(QShowEvent* event)
{
    QGroupBox::showEvent(event);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    refreshClock();
}

QCoro::Task<> CameraClockSection::refreshClock()
{
    // Only the newest refresh writes: a section that left the screen meanwhile starts another.
    const quint64 generation = ++m_generation;
    // The section or the camera may be destroyed while the coroutine waits, so both are held by
    // guarded pointers that live in its frame.
    const QPointer<CameraClockSection> self(this);
    const QPointer<KivoPTPKit::PTPCameraManaging> camera = m_camera;
    if (camera) co_await camera->refreshCameraClock();
    // The self test must come first, because the other two read members. If the section is shown,
    // hidden and shown again before the first answer, the runs hold generations 1 and 2, and the
    // first one leaves here.
    if (!self || generation != m_generation || !isVisible()) co_return;
    // Taken after the wait, so the rows describe the moment they are written and not the one at
    // which the request was sent.
    m_clockNow = m_clock.now();
    refresh();
}

void CameraClockSection::openClockSheet()
{
    // Looked up at each click, because the style given to the constructor is not kept.
    const PTPViewStyle style = ptpViewStyle(this);
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        // The presenter receives the sheet through a unique_ptr, together with a callback that
        // does nothing, so closing the screen is left to the presenter. This path leaves m_sheet
        // unset, and showingClockSheet() does not report such a screen.
        presenter->screen(QStringLiteral("Camera Clock"),
                          std::make_unique<CameraClockSheet>(m_camera, style, [] {}, false, &m_clock, nullptr, &m_dates));
        return;
    }
    // While a dialog is recorded here, another click opens no second one.
    if (m_sheet) return;
    auto* dialog = new QDialog(window(), Qt::Sheet);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Camera Clock"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new CameraClockSheet(m_camera, style, [dialog] { dialog->accept(); }, true, &m_clock, dialog, &m_dates);
    column->addWidget(sheet);
    // finished() is emitted for accept and reject alike, so the rows are brought up to date
    // however the dialog ends. With the section as context, the handler is dropped if the section
    // is destroyed first.
    connect(dialog, &QDialog::finished, this, [this] {
        m_clockNow = m_clock.now();
        refresh();
    });
    m_sheet = dialog;
    // open() returns at once without a nested event loop, which is why the work after closing
    // hangs on finished() and does not follow this call.
    dialog->open();
}

} // namespace KivoPTPUIKit
