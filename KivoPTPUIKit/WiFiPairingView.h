/*
 * Declares a widget that keeps a pointer to its presenter next to pointers to the controls it
 * shows. The presenter is the only collaborator stored in a field; neither the controller nor the
 * engine has one. The public accessors hand out the controls themselves, while the sections are
 * exposed only as yes-or-no answers. The private methods take no arguments and return nothing, so
 * they work on these shared members.
 */
#pragma once
// The Wi-Fi pairing sheet: the thin widget over WiFiPairingPresenter. It draws no title and no
// close button and never closes itself; its host decides. The opening search starts when it is
// first shown. GUI thread only.

#include "KivoPTPUIKit/WiFiPairingPresenter.h"

#include <QList>
#include <QWidget>
#include <functional>

// Forward declarations are enough because the header uses these classes only through pointers; a
// caller that works with a returned control must include that control's Qt header.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace KivoPTPUIKit {

class WiFiPairingView : public QWidget {
    Q_OBJECT
public:
    using OnPaired = std::function<void(const KivoPTPKit::WiFiPairedCamera&)>;

    // Over the controller and the Canon engine.
    WiFiPairingView(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager, OnPaired onPaired,
                    QWidget* parent = nullptr);
    // With every collaborator given (tests: a virtual clock, a scripted network).
    WiFiPairingView(WiFiPairingPresenter::Environment environment, OnPaired onPaired, QWidget* parent = nullptr);

    // Dereferences without a null check, so it relies on the constructor having set m_presenter.
    WiFiPairingPresenter& presenter() const { return *m_presenter; }

    QComboBox* modePicker() const { return m_mode; }
    QPushButton* findButton() const { return m_find; }
    QLineEdit* addressField() const { return m_address; }
    // Returns the list by value: a caller's copy does not follow later changes to m_cameraRows, so
    // fetch it again after the rows change.
    QList<QPushButton*> cameraRowButtons() const { return m_cameraRows; }
    QComboBox* doorPicker() const { return m_door; }
    QPushButton* pairButton() const { return m_pair; }
    QLabel* pairingNoteLabel() const { return m_note; }
    QLabel* progressLabel() const { return m_progress; }
    QLabel* successLabel() const { return m_successText; }
    bool successRowShown() const;
    QLineEdit* ssidField() const { return m_ssid; }
    QPushButton* scanButton() const { return m_scan; }
    QList<QPushButton*> scanRowButtons() const { return m_scanRows; }
    QLineEdit* passwordField() const { return m_password; }
    QToolButton* revealButton() const { return m_reveal; }
    bool venueSectionsShown() const;
    bool cameraWiFiSectionShown() const;
    bool permissionSectionShown() const;

protected:
    // Qt sends a show event for every show, not just the first, so work meant to happen once needs
    // the m_appeared flag.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void rebuildCameraRows();
    void rebuildScanRows();
    void pair();

    // A raw pointer, which the view's implicit destructor does not delete.
    WiFiPairingPresenter* m_presenter = nullptr;
    bool m_appeared = false;

    // The control pointers start as null, whichever constructor runs, so their accessors return
    // null until the controls are made.
    QWidget* m_permission = nullptr;
    QLabel* m_permissionSymbol = nullptr;
    QLabel* m_permissionTitle = nullptr;
    QLabel* m_permissionCaption = nullptr;
    QPushButton* m_permissionButton = nullptr;
    QComboBox* m_mode = nullptr;
    QLabel* m_modeFooter = nullptr;
    QWidget* m_onCamera = nullptr;
    QWidget* m_cameraSection = nullptr;
    QPushButton* m_find = nullptr;
    QLabel* m_emptyNote = nullptr;
    QVBoxLayout* m_cameraRowsBox = nullptr;
    QList<QPushButton*> m_cameraRows;
    QList<WiFiPairingPresenter::CameraRow> m_shownRows;
    QLabel* m_listNote = nullptr;
    QLineEdit* m_address = nullptr;
    QWidget* m_cameraWiFi = nullptr;
    QLineEdit* m_ssid = nullptr;
    QPushButton* m_scan = nullptr;
    QVBoxLayout* m_scanRowsBox = nullptr;
    QList<QPushButton*> m_scanRows;
    QList<std::pair<QString, bool>> m_shownScanRows;
    QLineEdit* m_password = nullptr;
    QToolButton* m_reveal = nullptr;
    QWidget* m_pairControls = nullptr;
    QComboBox* m_door = nullptr;
    QPushButton* m_pair = nullptr;
    QLabel* m_progress = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_success = nullptr;
    QLabel* m_successText = nullptr;
    QList<QShortcut*> m_pairShortcuts;
};

} // namespace KivoPTPUIKit
