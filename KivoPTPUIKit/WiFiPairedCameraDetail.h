#pragma once
// The paired Wi-Fi camera's page: who it is, what the link does, how the camera reaches the
// network, its own network's password (hidden until asked for), the name under which the camera
// lists this computer, and the two ways out: pair a different camera, forget this one. It
// changes nothing itself: "Pair a Different Camera…" and "Forget This Camera" close the page and
// call the host's callback 350 ms later (on a timer owned by the application, so it fires after
// the page is gone). GUI thread only.

#include "KivoPTPUIKit/WiFiLinkFacts.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace KivoPTPUIKit {

class WiFiPairedCameraDetail : public QWidget {
    Q_OBJECT
public:
    static constexpr int callbackDelayMs = 350;

    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Rules {
        static QString statusText(const WiFiLinkFacts& facts);
        // "…" and the last 12 characters of the id.
        static QString cameraIDText(const QString& id);
        // Name, Model, Status, Camera ID.
        static QList<Row> cameraRows(const KivoPTPKit::WiFiPairedCamera& camera, const QString& status);
        // Kind, [Wi-Fi name], Address, Camera menu (the password row is drawn apart).
        static QList<Row> networkRows(const KivoPTPKit::WiFiPairedCamera& camera);
        static QString kindText(const KivoPTPKit::WiFiPairedCamera& camera);
        static QString addressText(const KivoPTPKit::WiFiPairedCamera& camera);
        static QString cameraMenuText(const KivoPTPKit::WiFiPairedCamera& camera);
        static QString savedAsText(const KivoPTPKit::WiFiPairedCamera& camera);
        // The passphrase as bullets, one per character and at least six.
        static QString maskedPassphrase(const QString& passphrase);
    };

    WiFiPairedCameraDetail(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager,
                           std::function<void()> onPair, std::function<void()> onForget, QWidget* parent = nullptr);

    // Puts `passphrase` on the clipboard as plain text marked as a secret for clipboard managers.
    static void copyPassphrase(const QString& passphrase);

    bool showsPassphrase() const { return m_showPassphrase; }
    bool showsNotPaired() const;
    // The shown label–value rows of the Camera and Network sections, in order (password excluded).
    QList<Row> shownRows() const;
    QString shownPassword() const;
    bool hasPasswordRow() const;
    QString shownSavedAs() const;
    QToolButton* eyeButton() const { return m_eye; }
    QToolButton* copyButton() const { return m_copy; }
    QPushButton* pairDifferentButton() const { return m_pairDifferent; }
    QPushButton* forgetButton() const { return m_forget; }
    QToolButton* backButton() const { return m_back; }

private:
    void refresh();
    // Closes the page, then runs `callback` after the delay.
    void leave(std::function<void()> callback);
    void dismiss();

    KivoPTPKit::WiFiPairingController& m_pairing;
    KivoPTPKit::CanonCameraManager& m_core;
    std::function<void()> m_onPair;
    std::function<void()> m_onForget;
    bool m_showPassphrase = false;
    QWidget* m_notPaired = nullptr;
    QWidget* m_paired = nullptr;
    QList<QPair<QLabel*, QLabel*>> m_cameraRows;
    QList<QPair<QLabel*, QLabel*>> m_networkRows;   // kind, Wi-Fi name, address, camera menu
    QWidget* m_passwordRow = nullptr;
    QLabel* m_password = nullptr;
    QToolButton* m_eye = nullptr;
    QToolButton* m_copy = nullptr;
    QLabel* m_savedAs = nullptr;
    QPushButton* m_pairDifferent = nullptr;
    QPushButton* m_forget = nullptr;
    QToolButton* m_back = nullptr;
};

} // namespace KivoPTPUIKit
