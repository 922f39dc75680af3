#pragma once
// What the screens and the application show of a camera make beyond the camera contract, and
// where they find it. Each routed engine registers its maker's pieces for the camera model it
// hands out; a screen asks the provider for the pieces of the camera it shows and never looks
// at the camera's class. A camera that nobody registered (a host's own camera, an engine
// object) has no vendor and no pieces. GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/CameraVendor.h"

#include <QList>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDateTime;
class QObject;
class QTimeZone;

namespace KivoPTPKit {

class PTPCameraManaging;

// A setting the make shows among the shooting settings beyond the camera contract (a Nikon
// body's image size): shown whenever the make's camera is, with or without options.
struct VendorSetting {
    QString label;
    std::function<QString()> value;
    std::function<QStringList()> options;
    std::function<QCoro::Task<>(QString option)> set;
    // Calls `handler` after every change of the value or the options while `context` lives.
    std::function<void(QObject* context, std::function<void()> handler)> observe;
};

// The pieces of one make. An empty function: the make has no such piece.
struct VendorPieces {
    CameraVendor vendor = CameraVendor::canon;
    // Card information: the number of images on the card (absent while unknown) and the slots.
    std::function<std::optional<int>()> cardObjectCount;
    std::function<QList<CardSlot>()> cardSlots;
    // The card summary a make shows in place of an image count ("Images on card"); empty: none.
    std::function<QString()> onCardText;
    // Calls `handler` after every change of the card information, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> handler)> observeCard;
    // The make's card-backup picker (a KivoPTPUIKit::CardBackupPickerModel) for a screen that
    // shows it, owned by `parent`. Empty: the make has no card backup section.
    std::function<QObject*(QObject* parent)> makeCardBackupPicker;
    // The camera's own time zone as it reports it (a make whose bodies keep one, e.g. Canon):
    // the offset from UTC with daylight saving included, and the daylight-saving flag.
    struct CameraZone {
        std::optional<int> utcOffsetSeconds;
        std::optional<bool> summerTime;
    };
    std::function<CameraZone()> cameraZone;
    // Whether the camera's standard offset equals `zone`'s at `at`; absent while unknown.
    std::function<std::optional<bool>(const QTimeZone& zone, const QDateTime& at)> cameraZoneMatches;
    // Calls `handler` after every change of the camera zone, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> handler)> observeCameraZone;
    // Settings shown after the contract's shooting settings, in order.
    QList<VendorSetting> settings;
    // Opens the make's card information window for its camera. Empty: the make has none.
    std::function<void()> openCardInformation;
};

class VendorPieceProvider {
public:
    static VendorPieceProvider& shared();

    // Keeps one camera's pieces registered while it lives (move-only).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class VendorPieceProvider;
        Registration(VendorPieceProvider* provider, quint64 id);
        void release();
        VendorPieceProvider* m_provider = nullptr;
        quint64 m_id = 0;
    };

    // Registers `pieces` for `camera`; they replace the camera's earlier pieces until this
    // registration ends.
    [[nodiscard]] Registration add(const PTPCameraManaging& camera, VendorPieces pieces);
    // The pieces registered for `camera`; null when none are.
    const VendorPieces* pieces(const PTPCameraManaging& camera) const;
    std::optional<CameraVendor> vendor(const PTPCameraManaging& camera) const;

private:
    void remove(quint64 id);

    struct Entry {
        quint64 id;
        const PTPCameraManaging* camera;
        std::unique_ptr<VendorPieces> pieces;
    };
    std::vector<Entry> m_entries;   // the newest registration of a camera last
    quint64 m_nextId = 1;
};

} // namespace KivoPTPKit
