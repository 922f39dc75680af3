/*
 * Builds a camera panel once, in the constructor, from a set of section bits and the make of the
 * engine. parts() turns the bits into an ordered list, and the constructor walks it, adding
 * widgets to one column. Afterwards the banner's counters follow the engine's signals, while the
 * diagnose button leads to openDiagnose(), which hands over to the host's callback or opens a
 * sheet of its own. The engine is held weakly, so later calls check that it still exists.
 */
#include "KivoPTPUIKit/PTPCameraView.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/CameraSettingsPicker.h"
#include "KivoPTPUIKit/CardBackupPickerView.h"
#include "KivoPTPUIKit/LastShotView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoPTPKit::CameraVendor;
using KivoPTPKit::VendorPieceProvider;

// The order of these tests is the order on screen; the numeric values of the bits play no part.
// With all bits set (63), another make than Canon gets banner, settings, presets and capture.
QList<PTPCameraView::Part> PTPCameraView::parts(Sections sections, bool isCanon)
{
    QList<Part> out;
    if (sections.contains(Sections::banner)) out << Part::banner;
    if (sections.contains(Sections::settings)) out << Part::settings;
    if (sections.contains(Sections::cardBackup) && isCanon) out << Part::cardBackup;
    if (sections.contains(Sections::presets)) out << Part::presets;
    if (sections.contains(Sections::capture)) out << Part::capture;
    if (sections.contains(Sections::diagnose) && isCanon) out << Part::diagnose;
    return out;
}

PTPCameraView::PTPCameraView(KivoPTPKit::PTPCameraManaging* manager, QString exportName, Sections sections,
                             CameraPresetControls::ShareCallback onShare,
                             std::function<void(KivoPTPKit::PTPCameraManaging&)> onDiagnose,
                             KivoPTPKit::CameraPresetStore* store, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_onDiagnose(std::move(onDiagnose))
{
    // No engine, or a make without registered pieces, counts as not Canon and so drops the two
    // Canon sections. The make is read once here; the section list does not follow a later change.
    const KivoPTPKit::VendorPieces* pieces = manager ? VendorPieceProvider::shared().pieces(*manager) : nullptr;
    const bool isCanon = pieces && pieces->vendor == CameraVendor::canon;
    m_parts = parts(sections, isCanon);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    // Gives a widget the 12 px side margins that the capture and diagnose sections set on their
    // own layouts. The holder has no parent until the column takes it in.
    auto inset = [](QWidget* widget) {
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(12, 0, 12, 0);
        layout->addWidget(widget);
        return holder;
    };
    for (Part part : m_parts) {
        switch (part) {
        case Part::banner: {
            // Built with zero counts as placeholders; counts() below puts in the real ones right
            // away. It reads m_banner, so it can run only after this assignment. Without an engine
            // the zeros stay.
            m_banner = new CameraBannerView(manager, 0, 0, std::nullopt, std::nullopt, this);
            column->addWidget(m_banner);
            // The counter follows the engine's saved photos, not the counts of the moment it was built.
            const auto counts = [this] {
                if (!m_manager || !m_banner) return;
                m_banner->setInputs(m_manager, m_manager->savedPhotoURLs().size(), m_manager->savedPhotoCount(),
                                    std::nullopt, std::nullopt);
            };
            counts();
            if (manager) {
                // Passing this as the context ends the connection together with the panel, so the
                // lambda is not called on a destroyed one.
                connect(manager, &KivoPTPKit::PTPCameraManaging::savedPhotoURLsChanged, this, counts);
                connect(manager, &KivoPTPKit::PTPCameraManaging::savedPhotoCountChanged, this, counts);
            }
            break;
        }
        case Part::settings: column->addWidget(new CameraSettingsPicker(manager, true, this)); break;
        case Part::cardBackup: {
            // pieces needs no null check: parts() lists this section only when isCanon is true,
            // which requires pieces. The factory may be unset or return another type; both give a
            // null model, and then no picker is added.
            auto* model = pieces->makeCardBackupPicker
                              ? qobject_cast<CardBackupPickerModel*>(pieces->makeCardBackupPicker(this))
                              : nullptr;
            if (model) column->addWidget(new CardBackupPickerView(model, true, ptpViewStyle(parent), this));
            else m_parts.removeAll(Part::cardBackup);
            break;
        }
        case Part::presets: column->addWidget(inset(new CameraPresetControls(manager, exportName, onShare, store))); break;
        case Part::capture: {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 0, 12, 0);
            line->setSpacing(12);
            // The two widgets are created without a parent; the layout hands them to row, which
            // then owns them. The stretch after them keeps both at the left.
            line->addWidget(new LastShotView(manager, 96));
            line->addWidget(new ShutterButton(manager));
            line->addStretch(1);
            column->addWidget(row);
            break;
        }
        case Part::diagnose: {
            auto* group = new QWidget;
            auto* lines = new QVBoxLayout(group);
            lines->setContentsMargins(12, 0, 12, 0);
            lines->setSpacing(4);
            m_diagnoseButton = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("stethoscope")),
                                               QStringLiteral("Diagnose this camera"), group);
            connect(m_diagnoseButton, &QPushButton::clicked, this, &PTPCameraView::openDiagnose);
            lines->addWidget(m_diagnoseButton, 0, Qt::AlignLeft);
            lines->addWidget(captionLabel(QStringLiteral("Opens the preview + shutter + debug panel so you can verify "
                                                         "the body responds correctly."),
                                          group));
            column->addWidget(group);
            break;
        }
        }
    }
    // Takes up the spare height, so the sections stay together at the top of a tall panel.
    column->addStretch(1);
}

// m_sheet is a QPointer and clears itself when the dialog is deleted, so no separate flag has to
// be reset on closing.
bool PTPCameraView::showingDiagnose() const { return m_sheet != nullptr; }

QDialog* PTPCameraView::diagnoseSheet() const { return m_sheet; }

void PTPCameraView::openDiagnose()
{
    // The button outlives an engine that is destroyed after the panel was built; a click then does
    // nothing.
    if (!m_manager) return;
    // A host callback replaces the built-in sheet altogether, so showingDiagnose() stays false on
    // this path.
    if (m_onDiagnose) {
        m_onDiagnose(*m_manager);
        return;
    }
    // One sheet at a time: a further request while it exists leaves the open one as it is.
    if (m_sheet) return;
    auto* sheet = new QDialog(this, Qt::Sheet);
    // Done calls accept(), which also deletes the dialog under this attribute. That clears
    // m_sheet, and the next click builds a fresh sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setMinimumSize(520, 640);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    bar->addWidget(done);
    column->addLayout(bar);
    // The Canon bench over the process-wide Canon engine, without the expert commands.
    if (const auto& bench = PTPCameraSettingsScreen::benchViews().canon) column->addWidget(bench(sheet), 1);
    m_sheet = sheet;
    // open() returns at once and makes the sheet window-modal, so no nested event loop runs inside
    // this click handler.
    sheet->open();
}

} // namespace KivoPTPUIKit
