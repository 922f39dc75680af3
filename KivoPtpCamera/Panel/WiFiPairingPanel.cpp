/*
 * Builds the window content for Wi-Fi pairing and opens it through AuxiliaryPanel under one fixed
 * key. The pairing view reports a success to pairingSucceeded, which reveals the Done row and
 * hands it the keyboard; Done then closes the window by that same key. Opening takes the
 * controller and the engine by reference but holds them weakly until the content is built.
 */
#include "KivoPtpCamera/Panel/WiFiPairingPanel.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/WiFiPairingView.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {
QString windowKey() { return QString::fromLatin1(WiFiPairingPanelContent::key); }
} // namespace

WiFiPairingPanelContent::WiFiPairingPanelContent(KivoPTPKit::WiFiPairingController& controller,
                                                 KivoPTPKit::CanonCameraManager& manager, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The pairing may end after this window closed: the callback finds it gone and does nothing.
    QPointer<WiFiPairingPanelContent> self(this);
    m_view = new KivoPTPUIKit::WiFiPairingView(controller, manager, [self](const KivoPTPKit::WiFiPairedCamera&) {
        if (self) self->pairingSucceeded();
    }, this);
    column->addWidget(m_view, 1);

    m_doneRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_doneRow);
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), m_doneRow);
    row->addWidget(m_done);
    column->addWidget(m_doneRow);
    m_doneRow->hide();
    connect(m_done, &QPushButton::clicked, this, [] { AuxiliaryPanel::close(windowKey()); });
}

void WiFiPairingPanelContent::pairingSucceeded()
{
    // Later successes stop here: a second pair of shortcuts for the same keys would make them
    // ambiguous, and Qt then no longer emits activated, leaving Return dead.
    if (m_didPair) return;
    m_didPair = true;
    m_doneRow->show();
    m_done->setDefault(true);
    m_done->setFocus();
    // Return is the Done button's now: the sheet's Pair is gone with its success.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Applies while the focus is on this content or a widget inside it, so Return can still
        // reach Done after the focus leaves the button.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_done, &QPushButton::click);
    }
}

void openWiFiPairingPanel(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager)
{
    QPointer<KivoPTPKit::WiFiPairingController> pairing(&controller);
    QPointer<KivoPTPKit::CanonCameraManager> engine(&manager);
    AuxiliaryPanel::open(windowKey(), QStringLiteral("Pair Wi-Fi Camera"), QSize(520, 560), QSize(440, 440), true,
                         [pairing, engine]() -> QWidget* {
                             // The content takes references, so both objects must still exist when
                             // this runs; if either is gone, no content is made and null is
                             // returned.
                             if (!pairing || !engine) return nullptr;
                             return new WiFiPairingPanelContent(*pairing, *engine);
                         });
}

void openWiFiPairingPanel()
{
    openWiFiPairingPanel(KivoPTPKit::WiFiPairingController::shared(), KivoPTPKit::CanonCameraManager::shared());
}

} // namespace KivoPtpCamera
