// The user's input, held while the program is busy: a window that is busy still paints and answers
// the desktop, but nothing the user does to it acts until the work is done, and nothing is lost.
#pragma once

#include <functional>

namespace vcl::qt {

// While one lives (they nest), what the user does to the program's windows (keys, mouse buttons
// and wheel, touch, a request to close) is kept from them; once the last one goes, it is handed
// back to them in the order it came. A key held down is kept once, not each of its repeats, and a
// busy spell keeps at most MostHeld events. A modal window, such as a message box, gets its own
// input as usual.
class THeldInput {
public:
  THeldInput();
  ~THeldInput();
  THeldInput(const THeldInput &) = delete;
  THeldInput &operator=(const THeldInput &) = delete;

  // Whether input is held now.
  static bool Now();
  // Runs Action once input is no longer held, after what was held before it: for what the user
  // asks for by another way than the windows' input, such as a screen reader pressing a button.
  static void AfterHeld(std::function<void()> Action);

  // About a hundred times more than anyone does while waiting, and a few hundred KB at most.
  static constexpr int MostHeld = 1024;
};

} // namespace vcl::qt
