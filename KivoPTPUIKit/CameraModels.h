#pragma once
// The observable camera models and engines of the makes this build has, for the few
// vendor-specific pieces of the screens. The build defines each KIVO_UI_HAS_* when that make's
// model or engine is part of it.

#ifdef KIVO_UI_HAS_CANON_CAMERA
#include "KivoPTPKit/Canon/CanonCamera.h"
#endif
#ifdef KIVO_UI_HAS_CANON_ENGINE
#include "KivoPTPKit/Canon/CanonCameraManager.h"
#endif
#ifdef KIVO_UI_HAS_NIKON_CAMERA
#include "KivoPTPKit/Nikon/NikonCamera.h"
#endif
#ifdef KIVO_UI_HAS_NIKON_ENGINE
#include "KivoPTPKit/Nikon/NikonCameraManager.h"
#endif
#ifdef KIVO_UI_HAS_SONY_CAMERA
#include "KivoPTPKit/Sony/SonyCamera.h"
#endif
#ifdef KIVO_UI_HAS_SONY_ENGINE
#include "KivoPTPKit/Sony/SonyCameraManager.h"
#endif
