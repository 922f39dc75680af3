#pragma once
// The observable camera models and engines of the makes this build has, for the few
// vendor-specific pieces of the screens. Each KIVO_UI_HAS_* is defined when that make's
// model or engine is part of the build.

#if __has_include("KivoPTPKit/Canon/CanonCamera.h")
#include "KivoPTPKit/Canon/CanonCamera.h"
#define KIVO_UI_HAS_CANON_CAMERA 1
#endif
#if __has_include("KivoPTPKit/Canon/CanonCameraManager.h")
#include "KivoPTPKit/Canon/CanonCameraManager.h"
#define KIVO_UI_HAS_CANON_ENGINE 1
#endif
#if __has_include("KivoPTPKit/Nikon/NikonCamera.h")
#include "KivoPTPKit/Nikon/NikonCamera.h"
#define KIVO_UI_HAS_NIKON_CAMERA 1
#endif
#if __has_include("KivoPTPKit/Nikon/NikonCameraManager.h")
#include "KivoPTPKit/Nikon/NikonCameraManager.h"
#define KIVO_UI_HAS_NIKON_ENGINE 1
#endif
#if __has_include("KivoPTPKit/Sony/SonyCamera.h")
#include "KivoPTPKit/Sony/SonyCamera.h"
#define KIVO_UI_HAS_SONY_CAMERA 1
#endif
#if __has_include("KivoPTPKit/Sony/SonyCameraManager.h")
#include "KivoPTPKit/Sony/SonyCameraManager.h"
#define KIVO_UI_HAS_SONY_ENGINE 1
#endif
