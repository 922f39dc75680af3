#pragma once
// The memory-card backup badge: one small answer to "is the backup card there?". The state rule
// is pure (SDCardBadgeState::resolve); SDCardBackupBadge draws a card symbol (green with the
// capacity, red with a question mark, grey crossed out, or nothing), and SDCardCameraComboIcon
// sets it beside a caller's camera icon with the capacity underneath. GUI thread only.

#include "KivoPTPKit/Camera/SDCardBackupReporting.h"

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace KivoPTPUIKit {

struct SDCardBadgeState {
    enum class Kind { active, missing, unused, hidden };
    Kind kind = Kind::hidden;
    std::optional<QString> sizeText;   // active only: the chosen card's short capacity

    static SDCardBadgeState resolve(const KivoPTPKit::SDCardBackupReporting& reporting, const QString& backupSlotPref);
    static SDCardBadgeState active(std::optional<QString> size) { return {Kind::active, std::move(size)}; }
    static SDCardBadgeState missing() { return {Kind::missing, {}}; }
    static SDCardBadgeState unused() { return {Kind::unused, {}}; }
    static SDCardBadgeState hidden() { return {Kind::hidden, {}}; }
    friend bool operator==(const SDCardBadgeState&, const SDCardBadgeState&) = default;
};

// The reporting side of `camera`, when its model reports card backup (else null).
const KivoPTPKit::SDCardBackupReporting* cardBackupReporting(const QObject* camera);

class SDCardBackupBadge : public QWidget {
    Q_OBJECT
public:
    // `reporting` is a camera model (a QObject) that reports card backup; not owned.
    SDCardBackupBadge(const KivoPTPKit::SDCardBackupReporting& reporting, QFont iconFont, int badgeSize,
                      bool showsSizeText, double cardRotationDegrees, QWidget* parent = nullptr);

    SDCardBadgeState state() const { return m_state; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    const KivoPTPKit::SDCardBackupReporting* m_reporting;
    QPointer<QObject> m_alive;
    QFont m_iconFont;
    int m_badgeSize;
    bool m_showsSizeText;
    double m_rotation;
    SDCardBadgeState m_state;
};

class SDCardCameraComboIcon : public QWidget {
    Q_OBJECT
public:
    // `baseIcon` is built once by the caller and owned by the combo from now on.
    SDCardCameraComboIcon(const KivoPTPKit::SDCardBackupReporting& reporting, QFont cardFont, int cardBadgeSize,
                          int sizeTextSize, int overlap, bool showsBaseWhenCardHidden, QWidget* baseIcon,
                          QWidget* parent = nullptr);

    SDCardBackupBadge* badge() const { return m_badge; }
    QWidget* baseIcon() const { return m_base; }
    QLabel* sizeLabel() const { return m_size; }
    // Whether anything is drawn at all.
    bool drawsAnything() const { return !m_hiddenWhole; }

private:
    void refresh();

    const KivoPTPKit::SDCardBackupReporting* m_reporting;
    QPointer<QObject> m_alive;
    bool m_showsBaseWhenHidden;
    bool m_hiddenWhole = false;
    QWidget* m_base = nullptr;
    SDCardBackupBadge* m_badge = nullptr;
    QLabel* m_size = nullptr;
};

} // namespace KivoPTPUIKit
