/*
 * Turns a camera's published settings into a column of rows and keeps them current. rows() reads
 * the camera into plain Row values, each picker row carrying an action that calls the matching
 * setter. The camera's change signals lead to refresh, which compares the new labels and kinds
 * with those on screen, rebuilds the widgets only if they differ, and then writes the values in. A
 * choice travels the other way, from the SettingPicker through its action to the camera, and shows
 * up once the camera signals the change. A separate section below holds a button that asks the
 * camera to read all its settings again.
 */
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::PTPCameraManaging;
using KivoPTPKit::PTPExposureSetting;

namespace {

using Setter = QCoro::Task<> (PTPCameraManaging::*)(QString);

// One awaited setter call; the camera may have gone by the time the user picked.
QCoro::Task<> callSetter(QPointer<PTPCameraManaging> camera, Setter setter, QString option)
{
    if (!camera) co_return;
    // The camera is tested once, just before the call, and nothing here uses it after the await.
    co_await ((*camera).*setter)(std::move(option));
}

// The action holds the camera weakly, so a row that outlives the camera does nothing when used.
// The lambda is not a coroutine itself: it hands its captures to callSetter as parameters, which
// are copied into that task, so the task does not depend on the lambda staying alive.
SettingPicker::SelectAction action(PTPCameraManaging& camera, Setter setter)
{
    QPointer<PTPCameraManaging> weak(&camera);
    return [weak, setter](QString option) { return callSetter(weak, setter, std::move(option)); };
}

QCoro::Task<> refreshAll(QPointer<PTPCameraManaging> camera)
{
    if (!camera) co_return;
    co_await camera->refreshAllSettings();
}

// Gives an empty string, not a dash; SettingPicker draws the "—" for an empty value.
QString dashIfAbsent(const std::optional<QString>& value) { return value ? *value : QString(); }

// `set` is taken by value so that the function and its captures last until the await ends.
QCoro::Task<> callVendorSetter(std::function<QCoro::Task<>(QString)> set, QString option) { co_await set(std::move(option)); }

// A camera without vendor pieces gives an empty list, so callers can loop without a check.
QList<KivoPTPKit::VendorSetting> vendorSettings(const PTPCameraManaging& camera)
{
    const auto* pieces = KivoPTPKit::VendorPieceProvider::shared().pieces(camera);
    return pieces ? pieces->settings : QList<KivoPTPKit::VendorSetting>{};
}

} // namespace

SettingPicker::SelectAction ShootingSettingsSection::setterAction(PTPCameraManaging& camera, Setter setter)
{
    return action(camera, setter);
}

// Reads the camera afresh on each call and keeps nothing. The order of the appends is the order on
// screen, and the set of rows may change between calls, because several are added only when the
// camera offers something for them.
QList<ShootingSettingsSection::Row> ShootingSettingsSection::rows(PTPCameraManaging& camera)
{
    QList<Row> out;
    // Rows added through this helper appear even when their options are empty; the picker then
    // shows the value with its menu disabled.
    const auto exposure = [&](QString label, QString value, QStringList options, PTPExposureSetting setting,
                              Setter setter) {
        out.append(Row{Row::Kind::picker, std::move(label), std::move(value), std::move(options),
                       camera.isDisplayOnly(setting), camera.lockReason(setting), action(camera, setter)});
    };

    if (const auto mode = camera.exposureModeLabel()) {
        out.append(Row{Row::Kind::readOnly, QStringLiteral("Camera Mode"), *mode, {}, false, std::nullopt, {}});
    }
    // The lens row needs a name that is not empty, whereas the mode row above needs only a value
    // to be present.
    if (const auto lens = camera.lensName(); lens && !lens->isEmpty()) {
        out.append(Row{Row::Kind::readOnly, QStringLiteral("Lens"), *lens, {}, false, std::nullopt, {}});
    }
    exposure(QStringLiteral("Aperture"), camera.aperture(), camera.apertureOptions(), PTPExposureSetting::aperture,
             &PTPCameraManaging::setAperture);
    exposure(QStringLiteral("Shutter Speed"), camera.shutterSpeed(), camera.shutterSpeedOptions(),
             PTPExposureSetting::shutterSpeed, &PTPCameraManaging::setShutterSpeed);
    exposure(QStringLiteral("ISO"), camera.iso(), camera.isoOptions(), PTPExposureSetting::iso,
             &PTPCameraManaging::setISO);
    exposure(QStringLiteral("White Balance"), camera.whiteBalance(), camera.whiteBalanceOptions(),
             PTPExposureSetting::whiteBalance, &PTPCameraManaging::setWhiteBalance);
    const QStringList families = camera.stillFormatFamilyOptions();
    // The family gets a row of its own only if there is something to choose and the camera does
    // not report it as combined.
    if (!families.isEmpty() && !camera.combinesStillFormatFamily()) {
        out.append(Row{Row::Kind::picker, QStringLiteral("JPEG / HEIF"), dashIfAbsent(camera.stillFormatFamily()),
                       families, camera.isStillFormatFamilyDisplayOnly(), std::nullopt,
                       action(camera, &PTPCameraManaging::setStillFormatFamily)});
    }
    exposure(QStringLiteral("Quality / Resolution"), camera.imageQuality(), camera.imageQualityOptions(),
             PTPExposureSetting::imageQuality, &PTPCameraManaging::setImageQuality);
    const QStringList qualities = camera.jpegQualityOptions();
    if (!qualities.isEmpty()) {
        const auto family = camera.stillFormatFamily();
        // An absent family counts as JPEG. When the family changes to one starting with "HEIF",
        // this row's label changes too, which makes refresh rebuild the widgets.
        const bool heif = family && family->startsWith(QStringLiteral("HEIF"), Qt::CaseSensitive);
        out.append(Row{Row::Kind::picker, heif ? QStringLiteral("HEIF Quality") : QStringLiteral("JPEG Quality"),
                       dashIfAbsent(camera.jpegQuality()), qualities, camera.isJpegQualityDisplayOnly(), std::nullopt,
                       action(camera, &PTPCameraManaging::setJpegQuality)});
    }
    const QStringList sizes = camera.stillImageSizeOptions();
    if (!sizes.isEmpty()) {
        out.append(Row{Row::Kind::picker, QStringLiteral("Image Size"), dashIfAbsent(camera.stillImageSize()), sizes,
                       camera.isStillImageSizeDisplayOnly(), std::nullopt,
                       action(camera, &PTPCameraManaging::setStillImageSize)});
    }
    // The make's own settings (a Nikon body's image size), even while it offers no options.
    for (const KivoPTPKit::VendorSetting& extra : vendorSettings(camera)) {
        // Copied out because `extra` belongs to a temporary list that ends with the loop, while
        // the action lives on in the row.
        const auto set = extra.set;
        out.append(Row{Row::Kind::picker, extra.label, extra.value(), extra.options(), false, std::nullopt,
                       [set](QString option) { return callVendorSetter(set, std::move(option)); }});
    }
    return out;
}

ShootingSettingsSection::ShootingSettingsSection(PTPCameraManaging* camera, const PTPViewStyle& style, QWidget* parent)
    : QGroupBox(header(), parent), m_camera(camera)
{
    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(4);
    applyRowBackground(this, style);
    if (camera) {
        // Every published value the rows read; a burst of changes is redrawn once.
        using M = PTPCameraManaging;
        // The braced list needs one common type, so a signal with different parameters cannot be
        // added here and needs its own connect.
        for (auto signal : {&M::apertureChanged, &M::shutterSpeedChanged, &M::isoChanged, &M::whiteBalanceChanged,
                            &M::imageQualityChanged, &M::apertureOptionsChanged, &M::shutterSpeedOptionsChanged,
                            &M::isoOptionsChanged, &M::whiteBalanceOptionsChanged, &M::imageQualityOptionsChanged,
                            &M::exposureModeLabelChanged, &M::lockReasonsChanged, &M::lensNameChanged,
                            &M::stillFormatFamilyChanged, &M::stillFormatFamilyOptionsChanged, &M::jpegQualityChanged,
                            &M::jpegQualityOptionsChanged, &M::stillImageSizeChanged,
                            &M::stillImageSizeOptionsChanged, &M::connectionStateChanged}) {
            connect(camera, signal, this, &ShootingSettingsSection::refresh, Qt::UniqueConnection);
        }
        // A vendor setting reports changes through its own observe function, which may be empty;
        // the setting then updates only when some other change calls refresh.
        for (const KivoPTPKit::VendorSetting& extra : vendorSettings(*camera))
            if (extra.observe) extra.observe(this, [this] { refresh(); });
    }
    // Signals report only later changes, so the first fill is done by hand. Without a camera the
    // box stays empty.
    refresh();
}

void ShootingSettingsSection::refresh()
{
    const QList<Row> rows = m_camera ? ShootingSettingsSection::rows(*m_camera) : QList<Row>{};
    QStringList labels;
    QList<Row::Kind> kinds;
    for (const Row& row : rows) {
        labels << row.label;
        kinds << row.kind;
    }
    // Labels and kinds decide which widgets are needed; values, options and locks do not. A new
    // aperture value keeps all the widgets, while a lens name that appears adds a "Lens" row and
    // rebuilds the column.
    if (labels != m_labels || kinds != m_kinds) {
        // A deleted widget leaves its layout by itself, but the list would keep dangling pointers
        // if it were not cleared.
        qDeleteAll(m_rowWidgets);
        m_rowWidgets.clear();
        for (const Row& row : rows) {
            QWidget* widget = nullptr;
            if (row.kind == Row::Kind::readOnly) {
                widget = new QWidget(this);
                auto* line = new QHBoxLayout(widget);
                line->setContentsMargins(0, 2, 0, 2);
                line->addWidget(new QLabel(row.label, widget));
                line->addStretch(1);
                auto* value = new QLabel(widget);
                value->setTextFormat(Qt::PlainText);  // the camera's mode and lens names
                // The row holds two labels; this name is how the loop below finds the one for the
                // value.
                value->setObjectName(QStringLiteral("value"));
                line->addWidget(value);
            } else {
                // Only the label is given here; the loop below sets the full model in the same
                // call.
                widget = new SettingPicker(SettingPicker::Model{row.label, {}, {}, {}, std::nullopt, false}, this);
            }
            m_rows->addWidget(widget);
            m_rowWidgets << widget;
        }
        m_labels = labels;
        m_kinds = kinds;
    }
    // Row i belongs to widget i because the check above has just made both lists equal in order
    // and kind. The lookup by name and the cast below rely on that.
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.kind == Row::Kind::readOnly) {
            m_rowWidgets[i]->findChild<QLabel*>(QStringLiteral("value"))->setText(row.value);
        } else {
            static_cast<SettingPicker*>(m_rowWidgets[i])
                ->setModel(SettingPicker::Model{row.label, row.value, row.options, row.onSelect, row.lockReason,
                                                row.isDisplayOnly});
        }
    }
}

QStringList ShootingSettingsSection::rowLabels() const { return m_labels; }

// Returns the first row with this label, or null if there is none or it is read-only. The pointer
// lasts only until a refresh rebuilds the rows.
SettingPicker* ShootingSettingsSection::picker(const QString& label) const
{
    const int index = m_labels.indexOf(label);
    if (index < 0 || m_kinds[index] != Row::Kind::picker) return nullptr;
    return static_cast<SettingPicker*>(m_rowWidgets[index]);
}

QString RefreshSection::footer()
{
    return QStringLiteral("Allowed options depend on the camera's shooting mode and attached lens. Switch the camera "
                          "to Manual (M) mode for full control of aperture, shutter, and ISO.");
}

RefreshSection::RefreshSection(PTPCameraManaging* camera, const PTPViewStyle& style, QWidget* parent)
    : QWidget(parent), m_camera(camera)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(this);
    applyRowBackground(box, style);
    auto* boxLayout = new QHBoxLayout(box);
    m_button = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("arrow.clockwise")), buttonTitle(), box);
    m_button->setFlat(true);
    boxLayout->addWidget(m_button);
    boxLayout->addStretch(1);
    column->addWidget(box);
    column->addWidget(captionLabel(footer(), this));
    // The task is started and left to run; the button neither waits for it nor shows its progress.
    connect(m_button, &QPushButton::clicked, this, [this] { refreshAll(m_camera); });
    if (camera) connect(camera, &PTPCameraManaging::connectionStateChanged, this, &RefreshSection::refresh);
    // Sets the button's first state, since connectionStateChanged reports only later changes;
    // m_button must exist by now.
    refresh();
}

// The button is off without a camera as well as with one that is not connected.
void RefreshSection::refresh() { m_button->setEnabled(m_camera && m_camera->connectionState().isConnected()); }

} // namespace KivoPTPUIKit
