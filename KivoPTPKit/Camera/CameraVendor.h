#pragma once
// The camera makes the application routes to, and the user's pick among them. The enumerators
// are in canon, nikon, sony order, which is also the order of their raw values.

#include <QString>
#include <array>
#include <optional>

namespace KivoPTPKit {

enum class CameraVendor { canon, nikon, sony };
enum class CameraVendorSelection { automatic, canon, nikon, sony };

namespace CameraVendors {
inline constexpr std::array<CameraVendor, 3> allCases{CameraVendor::canon, CameraVendor::nikon, CameraVendor::sony};
QString rawValue(CameraVendor vendor);                          // "canon", "nikon", "sony"
QString displayName(CameraVendor vendor);                       // "Canon", "Nikon", "Sony"
std::optional<CameraVendor> fromRawValue(const QString& raw);   // exactly the three raw values
} // namespace CameraVendors

namespace CameraVendorSelections {
inline constexpr std::array<CameraVendorSelection, 4> allCases{
    CameraVendorSelection::automatic, CameraVendorSelection::canon, CameraVendorSelection::nikon,
    CameraVendorSelection::sony};
QString rawValue(CameraVendorSelection selection);              // "automatic", "canon", ...
QString displayName(CameraVendorSelection selection);           // "Automatic", "Canon", ...
std::optional<CameraVendor> vendor(CameraVendorSelection selection);  // none for automatic
CameraVendorSelection from(std::optional<CameraVendor> vendor);       // none gives automatic
std::optional<CameraVendorSelection> fromRawValue(const QString& raw); // exactly the four raw values
} // namespace CameraVendorSelections

} // namespace KivoPTPKit
