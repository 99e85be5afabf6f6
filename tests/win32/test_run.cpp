// Whole validation runs in a real window, each link answered by the stand-in for the system's
// Internet calls.
#include "fake_wininet.h"
#include "gui.h"
#include "links.h"
#include "uZelvatorim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// The program's links as the window lists them.
// NOLINTNEXTLINE(cert-err58-cpp): made before main; nothing could report a failure that early
const std::vector<std::string> Table(Links.begin(), Links.end());

const std::string Blocked =
    "Entre em contato com o Técnico de Informática e solicite a liberação dos links bloqueados!";
const std::string AllClear = "Validação concluída com sucesso!";

HWND H(TControl *Control) {
  return vcl::win32::HandleOf(*Control);
}

// The lines as the text box itself holds them.
std::vector<std::string> ShownLines() {
  std::vector<std::string> Lines;
  const std::string Text = TextOf(H(Form1->memolista));
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find("\r\n", Start);
    if (End == std::string::npos)
      End = Text.size();
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

// The table's links, Times runs over.
std::vector<std::string> Runs(int Times) {
  std::vector<std::string> Urls;
  for (int I = 0; I < Times; ++I)
    Urls.insert(Urls.end(), Table.begin(), Table.end());
  return Urls;
}

// Waits, from a thread other than the window's, for something the window's thread must do.
bool Eventually(const std::function<bool()> &Done) {
  for (int Waited = 0; Waited < 5000; Waited += 10) {
    if (Done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Done();
}

class Run : public testing::Test {
protected:
  static void SetUpTestSuite() { ShowMainForm(Form1); }
  void SetUp() override {
    fake_wininet::Reset();
    if (!IsWindowVisible(H(Form1)))
      Form1->Show(); // a case that closed it
  }
  void TearDown() override { EXPECT_EQ(fake_wininet::OpenHandles(), 0); }

  // A click on the button, as the mouse gives it; returns the one box the run showed.
  static ShownBox Validate(WPARAM Close = VK_RETURN) {
    TBoxAnswerer Boxes(Close);
    SendMessageA(H(Form1->btn2), BM_CLICK, 0, 0);
    EXPECT_EQ(Boxes.Boxes.size(), 1u);
    return Boxes.Boxes.empty() ? ShownBox{} : Boxes.Boxes.front();
  }
  // The status line as the layer holds it and as the label paints it.
  static void ExpectStatus(const std::string &Caption, TColor Color, COLORREF Painted) {
    EXPECT_EQ(Form1->lblmsg->Caption, Caption);
    EXPECT_EQ(Form1->lblmsg->Font->Color, Color);
    EXPECT_EQ(TextOf(H(Form1->lblmsg)), Caption);
    HDC DC = CreateCompatibleDC(nullptr);
    SendMessageA(H(Form1), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(DC),
                 reinterpret_cast<LPARAM>(H(Form1->lblmsg)));
    EXPECT_EQ(GetTextColor(DC), Painted);
    DeleteDC(DC);
  }
  static void ExpectCursorRestored() {
    EXPECT_EQ(Screen->Cursor, crDefault);
    SendMessageA(H(Form1), WM_SETCURSOR, reinterpret_cast<WPARAM>(H(Form1)),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
  }
};

TEST_F(Run, ProbesEveryLinkInOrderAndReportsTheOutcome) {
  const struct {
    std::string Name;
    std::function<int(const std::string &)> Answer;
    std::vector<std::string> Listed;
    std::string Status, Message;
    TColor Color;
    COLORREF Painted;
    WPARAM Close;
  } Cases[] = {
      {"all clear",
       [](auto &) { return 200; },
       {},
       "Todos os links estão liberados!",
       AllClear,
       clGreen,
       RGB(0, 128, 0),
       VK_RETURN},
      {"401 counts as open",
       [](auto &) { return 401; },
       {},
       "Todos os links estão liberados!",
       AllClear,
       clGreen,
       RGB(0, 128, 0),
       VK_ESCAPE},
      {"no network", [](auto &) { return 0; }, Table, "Links bloqueados:", Blocked, clRed,
       RGB(255, 0, 0), VK_RETURN},
      {"only entry 11 blocked",
       [](const std::string &Url) { return Url == Table[10] ? 404 : 200; },
       {Table[10]},
       "Links bloqueados:",
       Blocked,
       clRed,
       RGB(255, 0, 0),
       VK_ESCAPE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fake_wininet::Reset();
    fake_wininet::Answer = Case.Answer;
    ShownBox Box = Validate(Case.Close);
    EXPECT_EQ(fake_wininet::Urls, Table);
    EXPECT_EQ(fake_wininet::Agents, std::vector<std::string>(18, "test_run"));
    // Read back from the text box itself: every line, also those past its visible area.
    EXPECT_EQ(ShownLines(), Case.Listed);
    ExpectStatus(Case.Status, Case.Color, Case.Painted);
    EXPECT_EQ(Box.title, "test_run");
    EXPECT_EQ(Box.text, Case.Message);
    EXPECT_FALSE(Box.hasIcon);
    EXPECT_EQ(Box.buttons, 1);
    EXPECT_TRUE(Box.centred);
    EXPECT_TRUE(Box.hourglass) << "the hourglass stays up while the box is shown";
    ExpectCursorRestored();
  }
}

TEST_F(Run, StartsFromAnEmptyTextBoxAndTheRunningStatus) {
  SetWindowTextA(H(Form1->memolista), "typed by the user\r\nsecond line");
  std::string StatusDuringProbes;
  bool Repainted = false;
  fake_wininet::Answer = [&](const std::string &Url) {
    if (Url == Table.front()) {
      StatusDuringProbes = TextOf(H(Form1->lblmsg));
      Repainted = !GetUpdateRect(H(Form1->lblmsg), nullptr, FALSE) &&
                  !GetUpdateRect(H(Form1->memolista), nullptr, FALSE);
    }
    return 200;
  };
  Validate();
  EXPECT_EQ(StatusDuringProbes, "Por favor aguarde, validando links...");
  EXPECT_TRUE(Repainted) << "the window is painted before the first probe";
  EXPECT_TRUE(ShownLines().empty());
}

TEST_F(Run, AnErrorIsShownAfterTheCursorIsRestored) {
  fake_wininet::Answer = [](const std::string &Url) -> int {
    if (Url == Table[4])
      throw Exception("sem rede");
    return 0;
  };
  ShownBox Box = Validate();
  EXPECT_EQ(Box.text, "Erro: sem rede");
  EXPECT_FALSE(Box.hourglass);
  EXPECT_EQ(Box.title, "test_run");
  ExpectCursorRestored();
  // The lines and status stay as they stood when the error came.
  EXPECT_EQ(ShownLines(), std::vector<std::string>(Table.begin(), Table.begin() + 4));
  ExpectStatus("Por favor aguarde, validando links...", clWindowText,
               GetSysColor(COLOR_WINDOWTEXT));
}

// A link that takes its time: meanwhile the window paints what was covered and answers other
// programs, as its thread waits for the probe instead of making it.
TEST_F(Run, TheWindowPaintsAndAnswersWhileALinkIsProbed) {
  bool Repainted = false;
  std::string Status;
  fake_wininet::Answer = [&](const std::string &Url) {
    if (Url == Table[2]) {
      // As when another window has passed over it.
      RedrawWindow(H(Form1), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      Repainted = Eventually([] {
        return !GetUpdateRect(H(Form1), nullptr, FALSE) &&
               !GetUpdateRect(H(Form1->lblmsg), nullptr, FALSE) &&
               !GetUpdateRect(H(Form1->memolista), nullptr, FALSE);
      });
      char Text[64] = "";
      DWORD_PTR Copied = 0;
      SendMessageTimeoutA(H(Form1->lblmsg), WM_GETTEXT, sizeof Text, reinterpret_cast<LPARAM>(Text),
                          SMTO_ABORTIFHUNG, 5000, &Copied);
      Status = Text;
    }
    return 200;
  };
  Validate();
  EXPECT_TRUE(Repainted) << "the window was painted again while the link was probed";
  EXPECT_EQ(Status, "Por favor aguarde, validando links...");
}

// What the user does during a run, in the middle of the table: nothing acts during it, nothing is
// lost, and it is handled in the order it came once the run and its message box are over.
TEST_F(Run, InputDuringARunWaitsForItsEnd) {
  const auto Post = [](TControl *Control, UINT Message, WPARAM WParam, LPARAM LParam) {
    return [=] { PostMessageA(H(Control), Message, WParam, LParam); };
  };
  const LPARAM Pressed = 1, Released = static_cast<LPARAM>(0xC0000001);
  const LPARAM OnTheButton = MAKELPARAM(30, 12), Alt = KF_ALTDOWN << 16;
  const struct {
    std::string Name;
    std::vector<std::function<void()>> Does;
    int Runs;
    bool Closed;
  } Cases[] = {
      {"Enter on the button",
       {Post(Form1->btn2, WM_KEYDOWN, VK_RETURN, Pressed),
        Post(Form1->btn2, WM_KEYUP, VK_RETURN, Released)},
       2,
       false},
      {"a click of the mouse on the button",
       {Post(Form1->btn2, WM_LBUTTONDOWN, MK_LBUTTON, OnTheButton),
        Post(Form1->btn2, WM_LBUTTONUP, 0, OnTheButton)},
       2,
       false},
      {"the button told to click, as a screen reader does",
       {[] {
         DWORD_PTR Result = 0;
         SendMessageTimeoutA(H(Form1->btn2), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &Result);
       }},
       2,
       false},
      {"a request to close", {Post(Form1, WM_CLOSE, 0, 0)}, 1, true},
      {"the desktop's request to close, as Wine passes on the window manager's",
       {Post(Form1, WM_SYSCOMMAND, SC_CLOSE, 0)},
       1,
       true},
      {"Alt+F4",
       {Post(Form1->btn2, WM_SYSKEYDOWN, VK_F4, Pressed | Alt),
        Post(Form1->btn2, WM_SYSKEYUP, VK_F4, Released | Alt)},
       1,
       true},
      {"Enter, then a request to close",
       {Post(Form1->btn2, WM_KEYDOWN, VK_RETURN, Pressed),
        Post(Form1->btn2, WM_KEYUP, VK_RETURN, Released), Post(Form1, WM_CLOSE, 0, 0)},
       2,
       true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetUp();
    fake_wininet::Answer = [&](const std::string &Url) {
      if (Url == Table[5] && fake_wininet::Urls.size() == 6)
        for (const auto &Do : Case.Does)
          Do();
      return 200;
    };
    std::vector<bool> ShownAtBox;
    {
      TBoxAnswerer Boxes;
      Boxes.OnBox = [&] { ShownAtBox.push_back(IsWindowVisible(H(Form1)) != FALSE); };
      SendMessageA(H(Form1->btn2), BM_CLICK, 0, 0);
      Application->ProcessMessages(); // what was held, and all it leads to
    }
    EXPECT_EQ(fake_wininet::Urls, Runs(Case.Runs)) << "each run after the one before, whole";
    EXPECT_EQ(ShownAtBox, std::vector<bool>(Case.Runs, true)) << "each run ends with its box";
    EXPECT_EQ(IsWindowVisible(H(Form1)) == FALSE, Case.Closed);
  }
}

WNDPROC LabelProc = nullptr;

// The status line's, taking over as the run sets its last status: the moment between its last
// probe and its box. Enter is pressed there, on the keyboard.
LRESULT CALLBACK PressEnterAtTheEnd(HWND Label, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_SETTEXT && fake_wininet::Urls.size() == Table.size() &&
      std::string(reinterpret_cast<const char *>(LParam)) == "Todos os links estão liberados!") {
    INPUT Keys[2] = {};
    for (INPUT &Key : Keys) {
      Key.type = INPUT_KEYBOARD;
      Key.ki.wVk = VK_RETURN;
    }
    Keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, Keys, sizeof(INPUT));
  }
  return CallWindowProcA(LabelProc, Label, Message, WParam, LParam);
}

// A key pressed as the run ends, still waiting in the queue when the box comes: the system would
// give it to the box, which has the focus by the time the key is taken. The key is the window's.
TEST_F(Run, AKeyThatCameBeforeTheBoxIsNotTheBoxs) {
  ASSERT_EQ(GetForegroundWindow(), H(Form1)) << "keys from the keyboard go to the foreground";
  HWND Label = H(Form1->lblmsg);
  LabelProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(Label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PressEnterAtTheEnd)));
  {
    TBoxAnswerer Boxes;
    SendMessageA(H(Form1->btn2), BM_CLICK, 0, 0);
    Application->ProcessMessages();
    EXPECT_EQ(Boxes.Boxes.size(), 2u) << "the key's run came after the box, with a box of its own";
  }
  SetWindowLongPtrA(Label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelProc));
  EXPECT_EQ(fake_wininet::Urls, Runs(2));
}

// Another kind of exception leaves the run to the layer's own handling in the message loop,
// which shows it and goes on; it never unwinds through the system's frames.
TEST_F(Run, OtherExceptionsAreShownByTheLayerAndTheWindowGoesOn) {
  fake_wininet::Answer = [](const std::string &) -> int { throw std::runtime_error("falhou"); };
  ShownBox Box = Validate();
  EXPECT_EQ(Box.text, "falhou");
  ExpectCursorRestored();
  fake_wininet::Reset();
  EXPECT_EQ(Validate().text, AllClear) << "the button still works";
}

} // namespace
