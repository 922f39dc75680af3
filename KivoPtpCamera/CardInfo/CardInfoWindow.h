#pragma once
// The card information window ("cardinfo", "Card info (test)"): a diagnostic window that
// switches a connected Sony body into contents-transfer mode, shows the engine's progress lines
// and a thumbnail of the newest picture on its card, and brings the body back to shooting when
// the user asks, when the window closes and when the application quits. While the body is in
// transfer mode it cannot shoot, so every way out of the window leads back to shooting.
// GUI thread only.

#include "KivoPtpCamera/CardInfo/CardInfoCamera.h"

#include <chrono>
#include <memory>

namespace KivoPTPKit { class SonyCamera; }
namespace Platform { class Clock; }

namespace KivoPtpCamera::CardInfoWindow {

// Opens the window over `sony`, or brings the open one forward (which keeps its own camera,
// lines and thumbnail). The first opening of a run installs the quit step.
void openCardInfoPanel(KivoPTPKit::SonyCamera& sony);
void openCardInfoPanel(std::shared_ptr<CardInfoCamera> sony);

// Run when the window closed: the transfer log loses its receiver and a body in transfer mode
// starts back to shooting (not waited for).
void closeHandler(std::shared_ptr<CardInfoCamera> sony);

// Once per run: at quit (before the log's last flush) the Sony body the window was last opened
// over, when still in transfer mode, is returned to shooting for at most `quitGrace`.
void installQuitHook();
bool quitHookInstalled();
// The quit step's body over that camera and the real clock.
void returnToShootingAtQuit();

inline constexpr std::chrono::milliseconds quitGrace{1500};
inline constexpr std::chrono::milliseconds quitSlice{50};

// Returns at once without a camera or when it is not in transfer mode; otherwise starts the
// return to shooting and turns the event loop in `quitSlice` slices (so the return, which runs
// on this thread, makes progress) until it ended or `quitGrace` passed on `clock`. Termination
// goes on either way.
void returnToShootingAtQuit(std::shared_ptr<CardInfoCamera> sony, Platform::Clock& clock);

} // namespace KivoPtpCamera::CardInfoWindow
