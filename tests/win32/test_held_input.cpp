// The user's input held while the program is busy, on a real window of its own: what is held,
// what passes, and how it comes back.
#include "win32/HeldInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vcl::win32::THeldInput;

struct TSeen {
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  bool ShiftDown = false; // as the window found the keyboard when the message reached it
  bool operator==(const TSeen &) const = default;
};

std::vector<TSeen> Seen;

LRESULT CALLBACK RecordingProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == vcl::win32::HandBackMessage) {
    vcl::win32::HandBack(WParam, [](MSG &Back) { DispatchMessageA(&Back); });
    return 0;
  }
  if (Message == WM_CLOSE) // as Alt+F4 asks: the window stays for the next case
    return 0;
  if (Message >= WM_KEYFIRST && Message <= WM_APP + 100 && Message != WM_TIMER &&
      Message != WM_PAINT && Message != WM_NCMOUSEMOVE && Message != WM_SYSCOMMAND)
    Seen.push_back({Message, WParam, LParam, (GetKeyState(VK_SHIFT) & 0x8000) != 0});
  return DefWindowProcA(Handle, Message, WParam, LParam);
}

// A message loop as the backend's: input to hold goes to Hold, the rest to its window.
void Pump() {
  MSG Message;
  while (PeekMessageA(&Message, nullptr, 0, 0, PM_REMOVE))
    if (!vcl::win32::IsInput(Message.message) || !vcl::win32::Hold(Message))
      DispatchMessageA(&Message);
}

class HeldInput : public testing::Test {
protected:
  static void SetUpTestSuite() {
    WNDCLASSA Class{};
    Class.lpfnWndProc = RecordingProc;
    Class.hInstance = GetModuleHandleA(nullptr);
    Class.lpszClassName = "Recording";
    RegisterClassA(&Class);
  }
  void SetUp() override {
    FWindow = Make();
    Pump();
    Seen.clear();
  }
  void TearDown() override {
    DestroyWindow(FWindow);
    Pump();
  }
  static HWND Make() {
    return CreateWindowA("Recording", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
  }
  void Post(const TSeen &Message) const {
    PostMessageA(FWindow, Message.Message, Message.WParam, Message.LParam);
  }
  HWND FWindow = nullptr;
};

// A key's state bits: down for the first time, a repeat, and up.
constexpr LPARAM Pressed = 1, Repeated = 0x40000001, Released = static_cast<LPARAM>(0xC0000001);
constexpr UINT Private = WM_APP + 7;

TEST_F(HeldInput, KeepsTheUsersInputUntilTheLastHoldEndsAndHandsItBackInOrder) {
  const struct {
    std::string Name;
    std::vector<TSeen> Posted, DuringHold, After;
  } Cases[] = {
      {"keys, buttons and the wheel wait; the pointer's moves and the program's messages pass",
       {{WM_KEYDOWN, 'A', Pressed},
        {WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)},
        {Private, 1, 2},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0},
        {WM_LBUTTONUP, 0, MAKELPARAM(5, 5)},
        {WM_RBUTTONDBLCLK, MK_RBUTTON, 0},
        {WM_CHAR, 'a', Pressed},
        {WM_KEYUP, 'A', Released},
        {WM_SYSKEYDOWN, VK_F4, Pressed | (KF_ALTDOWN << 16)}},
       {{WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)}, {Private, 1, 2}},
       {{WM_KEYDOWN, 'A', Pressed},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0},
        {WM_LBUTTONUP, 0, MAKELPARAM(5, 5)},
        {WM_RBUTTONDBLCLK, MK_RBUTTON, 0},
        {WM_CHAR, 'a', Pressed},
        {WM_KEYUP, 'A', Released},
        {WM_SYSKEYDOWN, VK_F4, Pressed | (KF_ALTDOWN << 16)}}},
      {"a key held down is kept once, without its repeats",
       {{WM_KEYDOWN, VK_RETURN, Pressed},
        {WM_KEYDOWN, VK_RETURN, Repeated},
        {WM_KEYDOWN, VK_RETURN, Repeated},
        {WM_SYSKEYDOWN, VK_MENU, Repeated | (KF_ALTDOWN << 16)},
        {WM_KEYUP, VK_RETURN, Released}},
       {},
       {{WM_KEYDOWN, VK_RETURN, Pressed}, {WM_KEYUP, VK_RETURN, Released}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Seen.clear();
    {
      const THeldInput Outer;
      {
        const THeldInput Inner;
        for (const TSeen &Message : Case.Posted)
          Post(Message);
        Pump();
      }
      Pump();
      EXPECT_EQ(Seen, Case.DuringHold) << "only the outermost hold hands back";
      Seen.clear();
    }
    Pump();
    EXPECT_EQ(Seen, Case.After);
  }
}

TEST_F(HeldInput, KeepsAtMostItsBound) {
  {
    const THeldInput Held;
    for (int I = 0; I < THeldInput::MostHeld + 50; ++I)
      Post({WM_LBUTTONDOWN, 0, I});
    Pump();
  }
  Pump();
  ASSERT_EQ(Seen.size(), std::size_t{THeldInput::MostHeld});
  EXPECT_EQ(Seen.front().LParam, 0);
  EXPECT_EQ(Seen.back().LParam, THeldInput::MostHeld - 1) << "the first ones, in order";
}

// Handed back, but a new hold began before their turn: they wait again, ahead of what came later.
TEST_F(HeldInput, WhatWasHandedBackWaitsAgainForANewHold) {
  {
    const THeldInput First;
    Post({WM_KEYDOWN, 'A', Pressed});
    Pump();
  }
  {
    const THeldInput Second;
    Post({WM_KEYDOWN, 'B', Pressed});
    Pump();
    EXPECT_TRUE(Seen.empty());
  }
  Pump();
  EXPECT_EQ(Seen, (std::vector<TSeen>{{WM_KEYDOWN, 'A', Pressed}, {WM_KEYDOWN, 'B', Pressed}}));
}

// What a key types and where Tab goes depend on the keyboard's state when it is handled.
TEST_F(HeldInput, HandsBackEachMessageWithTheKeyboardsStateItCameWith) {
  BYTE Keys[256] = {};
  const auto SetShift = [&](bool Down) {
    GetKeyboardState(Keys);
    Keys[VK_SHIFT] = Down ? 0x80 : 0;
    SetKeyboardState(Keys);
  };
  {
    const THeldInput Held;
    SetShift(true);
    vcl::win32::Hold({FWindow, WM_KEYDOWN, VK_TAB, Pressed, 0, {}});
    SetShift(false);
    vcl::win32::Hold({FWindow, WM_KEYDOWN, 'A', Pressed, 0, {}});
    SetShift(true);
  }
  Pump();
  EXPECT_EQ(Seen, (std::vector<TSeen>{{WM_KEYDOWN, VK_TAB, Pressed, true},
                                      {WM_KEYDOWN, 'A', Pressed, false}}));
  SetShift(false);
}

// Gone before the hold ends, or after, before its turn.
TEST_F(HeldInput, WhatWasHeldForAWindowThatIsGoneIsDropped) {
  for (const bool GoneFirst : {true, false}) {
    SCOPED_TRACE(GoneFirst ? "gone while held" : "gone while handed back");
    Seen.clear();
    HWND Other = Make();
    {
      const THeldInput Held;
      PostMessageA(Other, WM_KEYDOWN, 'A', Pressed);
      Post({WM_KEYDOWN, 'B', Pressed});
      Pump();
      if (GoneFirst)
        DestroyWindow(Other);
    }
    DestroyWindow(Other);
    Post({WM_KEYDOWN, 'C', Pressed});
    Pump();
    EXPECT_EQ(Seen, (std::vector<TSeen>{{WM_KEYDOWN, 'B', Pressed}, {WM_KEYDOWN, 'C', Pressed}}));
  }
}

TEST_F(HeldInput, NothingIsHeldWithoutAHold) {
  EXPECT_FALSE(vcl::win32::Hold({FWindow, WM_KEYDOWN, 'A', Pressed, 0, {}}));
  Post({WM_LBUTTONDOWN, 0, 0});
  Pump();
  EXPECT_EQ(Seen, (std::vector<TSeen>{{WM_LBUTTONDOWN, 0, 0}}));
}

} // namespace
