#include "HeldInput.h"

#include <array>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace vcl::win32 {
namespace {

struct THeld {
  MSG Message;
  std::array<BYTE, 256> Keys;
};

// The window's thread is the only one that holds or hands back.
struct THolder {
  int Depth = 0;
  std::vector<THeld> Held;
  // Handed back and waiting for their turn, by the id their HandBackMessage carries.
  std::deque<std::pair<WPARAM, THeld>> Posted;
  WPARAM LastId = 0;
};

// Made with the first hold.
THolder &Holder() {
  static THolder Made;
  return Made;
}

bool IsRepeat(const MSG &Message) {
  const bool KeyDown = Message.message == WM_KEYDOWN || Message.message == WM_SYSKEYDOWN;
  return KeyDown && (Message.lParam & (KF_REPEAT << 16)) != 0;
}

void Keep(const THeld &Item) {
  std::vector<THeld> &Held = Holder().Held;
  if (!IsRepeat(Item.Message) && Held.size() < std::size_t{THeldInput::MostHeld})
    Held.push_back(Item);
}

void Release() {
  for (const THeld &Item : std::exchange(Holder().Held, {})) {
    const WPARAM Id = ++Holder().LastId;
    // Dropped when its window is gone.
    if (HWND Root = GetAncestor(Item.Message.hwnd, GA_ROOT);
        Root && PostMessageA(Root, HandBackMessage, Id, 0))
      Holder().Posted.emplace_back(Id, Item);
  }
}

} // namespace

THeldInput::THeldInput() {
  ++Holder().Depth;
}

THeldInput::~THeldInput() {
  if (--Holder().Depth == 0)
    Release();
}

bool THeldInput::Now() {
  return Holder().Depth > 0;
}

bool IsInput(UINT Message) {
  return (Message >= WM_KEYFIRST && Message <= WM_KEYLAST) ||
         (Message >= WM_LBUTTONDOWN && Message <= WM_MOUSELAST);
}

bool Hold(const MSG &Message) {
  if (!THeldInput::Now())
    return false;
  THeld Item{Message, {}};
  GetKeyboardState(Item.Keys.data());
  Keep(Item);
  return true;
}

void HandBack(WPARAM Id, const std::function<void(MSG &)> &Handle) {
  auto &Posted = Holder().Posted;
  // Ids come in the order they were posted; an older one still here went with its window.
  while (!Posted.empty() && Posted.front().first < Id)
    Posted.pop_front();
  if (Posted.empty() || Posted.front().first != Id)
    return;
  THeld Item = Posted.front().second;
  Posted.pop_front();
  if (THeldInput::Now()) {
    Keep(Item);
    return;
  }
  SetKeyboardState(Item.Keys.data());
  Handle(Item.Message);
}

} // namespace vcl::win32
