// The main window as the stored layout builds it, read back from the real windows.
#include "fake_wininet.h"
#include "gui.h"
#include "uZelvatorim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The native window behind a control, looked up through the layer, so every test reads the real
// window rather than the control's own properties.
HWND H(TControl *Control) {
  return vcl::win32::HandleOf(*Control);
}

// Asks the window for the font it draws with and reads that font's description back; a window with
// no font set gives a null handle, GetObjectA then fails and the zero-filled result is returned.
LOGFONTA FontOf(HWND Window) {
  LOGFONTA Font{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(Window, WM_GETFONT, 0, 0)), sizeof Font, &Font);
  return Font;
}

// Where a control sits in its form's client area.
RECT PlaceOf(HWND Window) {
  RECT Place;
  GetWindowRect(Window, &Place);
  // GetWindowRect gives screen coordinates; mapping both corners (two POINTs, left-top and
  // right-bottom) into the parent's client coordinates makes them comparable with the layout's
  // Left and Top.
  MapWindowPoints(nullptr, GetParent(Window), reinterpret_cast<POINT *>(&Place), 2);
  return Place;
}

// Measures Text in the font the window itself uses, on the window's own DC, so the expected size
// follows the font the control really has; the previous font is put back before the DC is
// released.
SIZE TextSize(HWND Window, const std::string &Text) {
  HDC DC = GetDC(Window);
  HGDIOBJ Previous =
      SelectObject(DC, reinterpret_cast<HFONT>(SendMessageA(Window, WM_GETFONT, 0, 0)));
  SIZE Size{};
  GetTextExtentPoint32A(DC, Text.c_str(), static_cast<int>(Text.size()), &Size);
  SelectObject(DC, Previous);
  ReleaseDC(Window, DC);
  return Size;
}

class Window : public testing::Test {
protected:
  // The main form is shown once for the whole suite, and pending messages are handled so its
  // windows exist and are laid out before the first test. The tests share that one form, so each
  // must undo what it changes, as the text box and status line tests do.
  static void SetUpTestSuite() {
    ShowMainForm(Form1);
    Application->ProcessMessages();
  }
  // Each test starts with the fake network's recorded requests cleared, so counts such as the 18
  // URLs in the Enter test start from zero.
  void SetUp() override { fake_wininet::Reset(); }
};

TEST_F(Window, IsAFixedFrameWithTheStoredClientSizeCentredOnTheDesktop) {
  HDC Screen = GetDC(nullptr);
  ASSERT_EQ(GetDeviceCaps(Screen, LOGPIXELSY), 96) << "the values below are those at 96 dpi";
  ReleaseDC(nullptr, Screen);

  HWND Form = H(Form1);
  EXPECT_EQ(ClassOf(Form), "TForm");
  EXPECT_EQ(TextOf(Form), "Telvaro Zelvatorim de Links - v.23.10vo0(VE)");
  RECT Client;
  GetClientRect(Form, &Client);
  EXPECT_EQ(Client.right, 481);
  EXPECT_EQ(Client.bottom, 237);

  const LONG_PTR Style = GetWindowLongPtrA(Form, GWL_STYLE);
  EXPECT_TRUE(Style & WS_SYSMENU);
  EXPECT_TRUE(Style & WS_MINIMIZEBOX);
  EXPECT_FALSE(Style & WS_MAXIMIZEBOX) << "no maximise button";
  EXPECT_FALSE(Style & WS_THICKFRAME) << "not resizable";
  EXPECT_TRUE(IsWindowVisible(Form));

  RECT Frame;
  GetWindowRect(Form, &Frame);
  // Centred means left plus right equals the virtual screen's width, within a pixel for an odd
  // remainder: a 600-pixel frame on a 1920-pixel screen sits at 660..1260, and 660 + 1260 = 1920.
  EXPECT_LE(std::abs(Frame.left + Frame.right - GetSystemMetrics(SM_CXVIRTUALSCREEN)), 1);
  EXPECT_LE(std::abs(Frame.top + Frame.bottom - GetSystemMetrics(SM_CYVIRTUALSCREEN)), 1);
}

TEST_F(Window, ControlsHaveTheStoredPlacesFontsAndTexts) {
  // One blank in the status line's own font: the empty caption still leaves the label one blank
  // wide and one line tall, which gives its expected right and bottom edges.
  const SIZE Blank = TextSize(H(Form1->lblmsg), " ");
  // Places are left, top, right, bottom in the form's client area, written as origin plus size; a
  // negative font height is the character height in pixels, without internal leading.
  const struct {
    TControl *Control;
    std::string Class;
    RECT Place;
    LONG FontHeight;
    bool Bold;
    std::string Text;
  } Cases[] = {
      {Form1->btn2, "Button", {16, 9, 16 + 75, 9 + 25}, -11, false, "Validar Links"},
      {Form1->memolista, "Edit", {16, 41, 16 + 452, 41 + 161}, -11, false, ""},
      // Sized to its empty caption: one blank wide.
      {Form1->lblmsg, "Static", {98, 16, 98 + Blank.cx, 16 + Blank.cy}, -13, true, ""},
  };
  for (const auto &Case : Cases) {
    HWND Control = H(Case.Control);
    SCOPED_TRACE(Case.Class);
    EXPECT_EQ(ClassOf(Control), Case.Class);
    EXPECT_EQ(GetParent(Control), H(Form1));
    RECT Place = PlaceOf(Control);
    EXPECT_EQ(Place.left, Case.Place.left);
    EXPECT_EQ(Place.top, Case.Place.top);
    EXPECT_EQ(Place.right, Case.Place.right);
    EXPECT_EQ(Place.bottom, Case.Place.bottom);
    LOGFONTA Font = FontOf(Control);
    EXPECT_STREQ(Font.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(Font.lfHeight, Case.FontHeight);
    EXPECT_EQ(Font.lfWeight, Case.Bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(TextOf(Control), Case.Text);
  }
}

TEST_F(Window, TheTextBoxWrapsWordsHasNoScrollBarsAndKeepsEveryLine) {
  HWND Memo = H(Form1->memolista);
  const LONG_PTR Style = GetWindowLongPtrA(Memo, GWL_STYLE);
  EXPECT_TRUE(Style & ES_MULTILINE);
  EXPECT_TRUE(Style & ES_AUTOVSCROLL) << "without it, text past the visible lines is refused";
  EXPECT_FALSE(Style & ES_AUTOHSCROLL) << "words wrap";
  EXPECT_FALSE(Style & (WS_VSCROLL | WS_HSCROLL));
  EXPECT_TRUE(GetWindowLongPtrA(Memo, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

  // Emptied before and after, since the other tests share this form.
  Form1->memolista->Clear();
  for (int I = 0; I < 40; ++I)
    Form1->memolista->Lines->Add("linha " + std::to_string(I));
  EXPECT_EQ(Form1->memolista->Lines->Count, 40);
  EXPECT_EQ((*Form1->memolista->Lines)[39], "linha 39");
  EXPECT_EQ(SendMessageA(Memo, EM_GETLINECOUNT, 0, 0), 41) << "40 lines and the caret's";
  Form1->memolista->Clear();
}

TEST_F(Window, TheStatusLineSizesItselfToItsCaption) {
  // Setting the caption resizes the label to the caption's extent in its own font; the empty
  // caption is put back afterwards so later tests see the stored layout.
  Form1->lblmsg->Caption = "Links bloqueados:";
  HWND Label = H(Form1->lblmsg);
  const SIZE Text = TextSize(Label, "Links bloqueados:");
  RECT Place = PlaceOf(Label);
  EXPECT_EQ(Place.right - Place.left, Text.cx);
  EXPECT_EQ(Place.bottom - Place.top, Text.cy);
  Form1->lblmsg->Caption = "";
}

TEST_F(Window, TheButtonHasTheFocusAndTheKeysOfADialog) {
  // Relies on the form shown in SetUpTestSuite still being active and on no earlier test having
  // moved the focus; Tab goes round the button and the text box only, the label taking no focus.
  EXPECT_EQ(GetActiveWindow(), H(Form1));
  EXPECT_EQ(GetFocus(), H(Form1->btn2)) << "the first control in tab order";
  PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), H(Form1->memolista));
  PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), H(Form1->btn2));

  // Boxes collects the message boxes raised while it lives; Enter on the focused button starts a
  // run, seen as 18 requests to the fake network and ending in exactly one box.
  TBoxAnswerer Boxes;
  PressKey(VK_RETURN);
  EXPECT_EQ(fake_wininet::Urls.size(), 18u) << "Enter on the button starts one run";
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].text, "Validação concluída com sucesso!");
}

// Scaling as Windows 8.1 and later do it, for processes started while it holds: a program is
// unaware of the screen's density unless it says otherwise, and is then shown at 96 dpi,
// stretched as a bitmap. (Wine otherwise takes every program as aware.)
class TPerMonitorScaling {
public:
  // Sets DpiScalingVer under the current user's desktop settings while the object lives; only
  // processes started meanwhile see it, and the destructor deletes the value rather than restoring
  // an earlier one.
  TPerMonitorScaling() {
    const DWORD Version = 0x1000;
    RegSetKeyValueA(HKEY_CURRENT_USER, Key, "DpiScalingVer", REG_DWORD, &Version, sizeof Version);
  }
  TPerMonitorScaling(const TPerMonitorScaling &) = delete;
  TPerMonitorScaling &operator=(const TPerMonitorScaling &) = delete;
  ~TPerMonitorScaling() { RegDeleteKeyValueA(HKEY_CURRENT_USER, Key, "DpiScalingVer"); }

private:
  static constexpr char Key[] = "Control Panel\\Desktop";
};

// Marks the copy started by the test below; the copy inherits it because CreateProcessA is given a
// null environment.
const char AwarenessChild[] = "ZELVATORIM_AWARENESS_CHILD";

// The layer's start-up, which this test program went through as the program does, declares it.
// Checked in a copy of this process started under that scaling, which this one was not; a suite
// of its own, so that the copy shows no window to take the activation from the tests'.
TEST(StartUp, DeclaresTheProcessAwareOfTheScreensDensity) {
  // In the copy: only checks the awareness start-up declared; a failed expectation makes the copy
  // exit nonzero, which the parent reads.
  if (std::getenv(AwarenessChild)) {
    EXPECT_TRUE(IsProcessDPIAware());
    return;
  }
  // The scaling must hold before the copy is created, and stays until this test ends, after the
  // copy has been waited for.
  TPerMonitorScaling Scaling;
  char Self[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, Self, MAX_PATH);
  const std::string Name = testing::UnitTest::GetInstance()->current_test_info()->name();
  // The filter runs only this test in the copy, its name taken from the running test so it follows
  // a rename.
  std::string Command = std::string("\"") + Self + "\" --gtest_filter=StartUp." + Name;
  // Set only around CreateProcessA, so the copy inherits it but this process does not keep it;
  // cleared before the ASSERT so a failed start cannot leave it set.
  SetEnvironmentVariableA(AwarenessChild, "1");
  STARTUPINFOA Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Child{};
  const BOOL Started = CreateProcessA(Self, Command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &Startup, &Child);
  SetEnvironmentVariableA(AwarenessChild, nullptr);
  ASSERT_TRUE(Started);
  // The preset nonzero code stays when the copy does not end within 60 s, so a hang also fails the
  // last check; both handles are closed either way.
  DWORD ExitCode = 259;
  if (WaitForSingleObject(Child.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(Child.hProcess, &ExitCode);
  CloseHandle(Child.hThread);
  CloseHandle(Child.hProcess);
  EXPECT_EQ(ExitCode, 0u) << "the copy found itself unaware, or did not end";
}

} // namespace
