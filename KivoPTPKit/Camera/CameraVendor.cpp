/*
 * Converts camera makes and the user's pick to and from text, and into one another. Selection
 * texts are built by mapping the pick through vendor() and reusing the vendor texts, so only
 * automatic has strings of its own. Both parsers search allCases with rawValue(), so a new
 * enumerator has to be added to the array as well as to the switches, or its text will not parse.
 */
#include "KivoPTPKit/Camera/CameraVendor.h"

namespace KivoPTPKit {

namespace CameraVendors {

QString rawValue(CameraVendor vendor) {
    switch (vendor) {
    case CameraVendor::canon: return QStringLiteral("canon");
    case CameraVendor::nikon: return QStringLiteral("nikon");
    case CameraVendor::sony: return QStringLiteral("sony");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it yields
    // a null string.
    return {};
}

QString displayName(CameraVendor vendor) {
    switch (vendor) {
    case CameraVendor::canon: return QStringLiteral("Canon");
    case CameraVendor::nikon: return QStringLiteral("Nikon");
    case CameraVendor::sony: return QStringLiteral("Sony");
    }
    return {};
}

// The match is exact: "canon" gives canon, while "Canon" or an empty string gives nullopt.
std::optional<CameraVendor> fromRawValue(const QString& raw) {
    for (const CameraVendor vendor : allCases)
        if (rawValue(vendor) == raw) return vendor;
    return std::nullopt;
}

} // namespace CameraVendors

namespace CameraVendorSelections {

std::optional<CameraVendor> vendor(CameraVendorSelection selection) {
    switch (selection) {
    case CameraVendorSelection::automatic: return std::nullopt;
    case CameraVendorSelection::canon: return CameraVendor::canon;
    case CameraVendorSelection::nikon: return CameraVendor::nikon;
    case CameraVendorSelection::sony: return CameraVendor::sony;
    }
    return std::nullopt;
}

// Inverse of vendor(): automatic and nullopt stand for each other, so each selection survives the
// trip there and back.
CameraVendorSelection from(std::optional<CameraVendor> vendor) {
    if (!vendor) return CameraVendorSelection::automatic;
    switch (*vendor) {
    case CameraVendor::canon: return CameraVendorSelection::canon;
    case CameraVendor::nikon: return CameraVendorSelection::nikon;
    case CameraVendor::sony: return CameraVendorSelection::sony;
    }
    return CameraVendorSelection::automatic;
}

QString rawValue(CameraVendorSelection selection) {
    const auto v = vendor(selection);
    return v ? CameraVendors::rawValue(*v) : QStringLiteral("automatic");
}

QString displayName(CameraVendorSelection selection) {
    const auto v = vendor(selection);
    return v ? CameraVendors::displayName(*v) : QStringLiteral("Automatic");
}

std::optional<CameraVendorSelection> fromRawValue(const QString& raw) {
    for (const CameraVendorSelection selection : allCases)
        if (rawValue(selection) == raw) return selection;
    return std::nullopt;
}

} // namespace CameraVendorSelections

} // namespace KivoPTPKit
