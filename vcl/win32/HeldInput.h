// The user's input, held while the program is busy: a window that is busy still paints and answers
// the desktop, but nothing the user does to it acts until the work is done, and nothing is lost.
#pragma once

#include <windows.h>

#include <functional>

namespace vcl::win32 {

// While one lives (they nest), the message loops give the user's input to the program's own
// windows to Hold instead of to its window. Once the last one goes, each held message is handed
// back in the order it came: a HandBackMessage posted to its window's top-level window, which
// passes it to HandBack. Posted messages are taken before the input that came later, so nothing
// overtakes what was held.
class THeldInput {
public:
  THeldInput();
  ~THeldInput();
  THeldInput(const THeldInput &) = delete;
  THeldInput &operator=(const THeldInput &) = delete;

  // Whether input is held now.
  static bool Now();
  // About a hundred times more than anyone does while waiting; with the keyboard's state kept
  // for each, a few hundred KB at most.
  static constexpr int MostHeld = 1024;
};

// What the user does in a window's client area: keys, mouse buttons and the wheel. The frame is
// left to the system, as a window manager's is: it moves and minimises the window, and a request
// to close reaches the window as WM_CLOSE, which the window holds itself.
bool IsInput(UINT Message);

// While input is held, keeps Message with the keyboard's state as it is now (as retrieving
// Message left it) and returns true; a key's repeats, and anything past MostHeld, are dropped.
// Otherwise returns false.
bool Hold(const MSG &Message);

// Posted to a top-level window, its wParam naming a held message.
constexpr UINT HandBackMessage = WM_APP + 1;

// The held message that Id names, given to Handle with the keyboard's state set back to the one
// it came with (so that what a key types, and Shift+Tab, are as they were); or held again if input
// is held anew before its turn.
void HandBack(WPARAM Id, const std::function<void(MSG &)> &Handle);

} // namespace vcl::win32
