/*
 * Connects four buttons to a preset store and a camera manager. Saving and loading need a live
 * manager, while sharing writes the store to a file and hands its URL to the presenter or the
 * callback. An import takes its file from the presenter or from a dialog, and both routes end in
 * handleImportResult, which merges first and then applies to a connected camera. The presenter is
 * looked up at each use and not kept, so a change of host takes effect at the next action.
 */
#include "KivoPTPUIKit/CameraPresetControls.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace KivoPTPUIKit {

using KivoPTPKit::CameraPresetStore;

QString CameraPresetControls::noPresetMessage(const QString& cameraName)
{
    return QStringLiteral("Tap Save Preset to store the current settings for %1.").arg(cameraName);
}

// The store is held by reference, so one passed in must outlive the widget; null selects the
// shared store.
CameraPresetControls::CameraPresetControls(KivoPTPKit::PTPCameraManaging* manager, QString exportName,
                                           ShareCallback onShare, KivoPTPKit::CameraPresetStore* store,
                                           QWidget* parent)
    : QWidget(parent), m_manager(manager), m_exportName(std::move(exportName)), m_onShare(std::move(onShare)),
      m_store(store ? *store : CameraPresetStore::shared())
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The order here fixes the indexes 0 to 3 that the connections below and refresh() use, so a
    // new title in the middle would shift them.
    for (const QString& title : {QStringLiteral("Save Preset"), QStringLiteral("Load Preset"), QStringLiteral("Share…"),
                                 QStringLiteral("Import…")}) {
        auto* button = new QPushButton(title, this);
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        button->setFont(small);
        row->addWidget(button);
        m_buttons << button;
    }
    row->addStretch(1);
    // The manager is held weakly and may be gone by the time of the click, hence the test.
    connect(m_buttons[0], &QPushButton::clicked, this, [this] {
        if (m_manager) m_store.savePreset(*m_manager);
    });
    connect(m_buttons[1], &QPushButton::clicked, this, &CameraPresetControls::loadAndApplyPreset);
    connect(m_buttons[2], &QPushButton::clicked, this, &CameraPresetControls::shareExport);
    connect(m_buttons[3], &QPushButton::clicked, this, &CameraPresetControls::startImport);
    if (m_manager) connect(m_manager, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this, &CameraPresetControls::refresh);
    // Sets the starting state, since the signal only reports later changes.
    refresh();
}

QStringList CameraPresetControls::buttonTitles() const
{
    QStringList titles;
    for (QPushButton* button : m_buttons) {
        // isHidden() is true only for a button hidden on purpose, so the list is right even before
        // the window is on screen.
        if (!button->isHidden()) titles << button->text();
    }
    return titles;
}

// Matches the exact text, including the single "…" character, and also finds hidden buttons; an
// unknown title gives null.
QPushButton* CameraPresetControls::button(const QString& title) const
{
    for (QPushButton* button : m_buttons) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

void CameraPresetControls::refresh()
{
    // "Import…" is left out of this state: a bundle can be merged into the store with no camera
    // connected.
    const bool connected = m_manager && m_manager->connectionState().isConnected();
    m_buttons[0]->setEnabled(connected);
    m_buttons[1]->setEnabled(connected);
    // "Share…" needs someone to hand the file to. The presenter is looked up now and again
    // when the widget is placed under a host.
    m_buttons[2]->setHidden(!(m_onShare || ptpHostPresenter(this)));
}

void CameraPresetControls::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void CameraPresetControls::report(const QString& title, const QString& text)
{
    // A presenter takes the message over completely, so m_ownAlert then keeps its earlier value.
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        presenter->message(title, text);
        return;
    }
    m_ownAlert = text;
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);  // names a preset and the camera's own errors
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the caller isn't held up, and the box deletes itself when closed.
    box->open();
}

void CameraPresetControls::loadAndApplyPreset()
{
    if (!m_manager) return;
    if (const auto preset = m_store.loadPreset(*m_manager)) {
        // The report of a load is not shown.
        CameraPresetStore::apply(*preset, m_manager);
        return;
    }
    report(noPresetTitle(), noPresetMessage(m_manager->cameraName()));
}

void CameraPresetControls::shareExport()
{
    const std::optional<QString> file = m_store.writeExportFile(m_exportName);
    // Without a written file there is nothing to hand on, and the user gets no message.
    if (!file) return;
    const QList<QUrl> urls{QUrl::fromLocalFile(*file)};
    // The presenter wins over the callback when both exist.
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) presenter->share(urls);
    else if (m_onShare) m_onShare(urls);
}

void CameraPresetControls::startImport()
{
    // The choice may arrive after this widget is gone, so the callbacks hold a weak pointer.
    const QPointer<CameraPresetControls> self(this);
    if (PTPHostPresenting* presenter = ptpHostPresenter(this)) {
        presenter->importFiles({QStringLiteral("application/json")}, [self](std::optional<QUrl> url) {
            if (self && url) self->handleImportResult(*url);
        });
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("Import…"), QString(), QStringLiteral("JSON files (*.json)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The signal comes only for an accepted file, so cancelling changes nothing and reports
    // nothing.
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (self) self->handleImportResult(QUrl::fromLocalFile(path));
    });
    dialog->open();
}

QCoro::Task<> CameraPresetControls::handleImportResult(std::variant<QUrl, QString> result)
{
    const QPointer<CameraPresetControls> self(this);
    if (const QString* error = std::get_if<QString>(&result)) {
        report(importTitle(), QStringLiteral("Import failed: ") + *error);
        co_return;
    }
    CameraPresetStore::PresetBundle bundle;
    try {
        bundle = CameraPresetStore::readImportFile(std::get<QUrl>(result).toLocalFile());
    } catch (const CameraPresetStore::ImportError& error) {
        report(importTitle(), QStringLiteral("Import failed: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    // The merge comes before any work with the camera, so the presets are stored even if none is
    // connected.
    const auto summary = m_store.importBundle(bundle);
    QString text = QStringLiteral("Added %1, replaced %2.").arg(summary.added.size()).arg(summary.overwritten.size());
    const QPointer<KivoPTPKit::PTPCameraManaging> camera = m_manager;
    const std::optional<QString> key =
        camera && camera->connectionState().isConnected() ? CameraPresetStore::presetKey(*camera) : std::nullopt;
    // Only a bundle that holds this model's key touches the camera, and the values come from the
    // bundle itself.
    if (key && bundle.presets.contains(*key)) {
        const KivoPTPKit::PresetApplyReport applied = co_await CameraPresetStore::apply(bundle.presets.value(*key), camera);
        // The widget may have been destroyed during the wait; the camera may be gone too, so its
        // name is tested separately.
        if (!self) co_return;
        text += QStringLiteral(" Applied to ") + (camera ? camera->cameraName() : QString());
        if (!applied.isComplete()) text += QStringLiteral(". Not available on this camera: ") + applied.skippedSummary();
        text += QLatin1Char('.');
    }
    report(importTitle(), text);
}

} // namespace KivoPTPUIKit
