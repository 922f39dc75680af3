#pragma once
// Simulated camera bodies by make ("canon", "nikon", "sony"), and the start-up hook that
// plugs one in when the environment asks for it:
//
//     KIVO_SIMULATED_CAMERA=canon ./KivoPtpCamera
//
// "canon-wifi" serves the Canon body over PTP/IP on 127.0.0.1:15740 instead, with an SSDP
// responder on loopback that the application's discovery is aimed at.
// KIVO_SIMULATED_PICTURE_SIZE=6000x4000 (or "body": the make's own size) makes its JPEGs
// pictures of that size (ObjectContent::setPictureSize), encoded before the body is plugged in.
// KIVO_SIMULATED_SHOT_NAME=<name>, for tests only (no body names its files so): the first shot
// of a Sony or Nikon body carries that camera-side file name as given
// (VirtualCamera::setNextShotName).
//
// KIVO_SIMULATED_PLUG_IN_AFTER=<seconds> plugs the USB body in that long after start instead of
// at once, as a cable plugged in while the application runs.
//
// The application's main calls KivoCameraSim::attachFromEnvironment() once, after the
// QCoreApplication exists and before the engines start their browsers.
//
// A vendor dialect replaces the generic body of its make by registering a factory from
// its own source file (KivoCameraSim is an object library, so the registration is always
// linked in):
//
//     KIVO_SIM_REGISTER_BODY("canon", [] { return makeCanonEosBody(); });
//
// Without a registered factory a make gets the generic body: the standard responder
// with that maker's USB vendor id and names and a card of a few JPEG files.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class DeviceBrowser;
class ImageCaptureService;
}

namespace KivoCameraSim {

using BodyFactory = std::function<std::shared_ptr<VirtualCamera>()>;

// Registers (or replaces) the factory of a make; the make is matched case-insensitively.
bool registerBody(const QString& make, BodyFactory factory);
// The makes known: the registered ones and the generic three.
QStringList knownMakes();
// A new body of `make`; null for an unknown make.
std::shared_ptr<VirtualCamera> makeBody(const QString& make);
// The generic body of a make (no dialect): null for an unknown make.
std::shared_ptr<VirtualCamera> makeGenericBody(const QString& make);

// The pixel size of a real body of `make`'s photos (canon 6000 × 4000, nikon 8256 × 5504,
// sony 7008 × 4672); invalid for an unknown make.
QSize bodyPictureSize(const QString& make);
// "WIDTHxHEIGHT" (each 16 to 65500), or "body": the size of `make`'s body; nullopt otherwise.
std::optional<QSize> parsePictureSize(const QString& text, const QString& make);

// Reads KIVO_SIMULATED_CAMERA; when it names a known make, plugs a body of that make into
// `service` (GUI thread) and returns it; the body stays alive for the whole run. Returns
// null when the variable is unset or names no known make (which is logged to stderr).
std::shared_ptr<VirtualCamera> attachFromEnvironment(Platform::ImageCaptureService& service);
std::shared_ptr<VirtualCamera> attachFromEnvironment(Platform::DeviceBrowser& browser);
std::shared_ptr<VirtualCamera> attachFromEnvironment();   // ImageCaptureService::shared()

} // namespace KivoCameraSim

#define KIVO_SIM_CONCAT2(a, b) a##b
#define KIVO_SIM_CONCAT(a, b) KIVO_SIM_CONCAT2(a, b)
#define KIVO_SIM_REGISTER_BODY(make, factory) \
    static const bool KIVO_SIM_CONCAT(kivoSimBodyRegistered_, __LINE__) = ::KivoCameraSim::registerBody(QStringLiteral(make), factory)
