// Whole validation runs in a real window, with the built-in links routed through a loopback
// proxy that decides each link's answer.
#include "links.h"
#include "qt/HeldInput.h"
#include "qt/vcl_qt.h"
#include "support/gui.h"
#include "support/loopback.h"
#include "uZelvatorim.h"
#include "wininet_handles.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>

namespace {

using namespace loopback;

// The program's links as the window lists them.
// NOLINTNEXTLINE(cert-err58-cpp): made before main; nothing could report a failure that early
const std::vector<std::string> Table(Links.begin(), Links.end());
const std::string Entry11 = Table[10];

// A proxy sees a bare host with the root path the client adds.
std::string AsProxied(const std::string &Link) {
  return Link.find('/', 7) == std::string::npos ? Link + "/" : Link;
}

// The text a label last painted: what the user sees, which lags behind its text until the window
// handles its events.
class TPaintedText : public QObject {
public:
  explicit TPaintedText(QLabel *Label) : FLabel(Label) { Label->installEventFilter(this); }
  const std::string &Text() const { return FText; }
  void Forget() { FText.clear(); }

protected:
  bool eventFilter(QObject *Watched, QEvent *Event) override {
    if (Watched == FLabel && Event->type() == QEvent::Paint)
      FText = FLabel->text().toStdString();
    return false;
  }

private:
  QLabel *FLabel;
  std::string FText;
};

// The keys a control is handed.
class TKeyCount : public QObject {
public:
  explicit TKeyCount(QWidget *Control) { Control->installEventFilter(this); }
  int Presses() const { return FPresses; }
  int Releases() const { return FReleases; }

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    FPresses += Event->type() == QEvent::KeyPress;
    FReleases += Event->type() == QEvent::KeyRelease;
    return false;
  }

private:
  int FPresses = 0, FReleases = 0;
};

class Run : public testing::Test {
protected:
  FreshForm<TForm1> Fresh{Form1};
  void TearDown() override {
    EXPECT_EQ(wininet::OpenHandleCount(), 0);
    wininet::StartAfresh(); // the next case finds no connection kept, and the servers no client
  }

  std::function<int(const std::string &)> Answer = [](auto &) { return 200; };
  Proxy Routes{[this](const std::string &Url) { return Answer(Url); }};
  ScopedEnv HttpProxy{"http_proxy", Routes.Address()}, NoProxy{"no_proxy", std::nullopt},
      NoProxyUpper{"NO_PROXY", std::nullopt};

  ShownBox Validate(Qt::Key Close = Qt::Key_Return) {
    BoxAnswerer Boxes(Close);
    QTest::mouseClick(vcl::qt::WidgetOf(*Form1->btn2), Qt::LeftButton);
    EXPECT_EQ(Boxes.boxes.size(), 1u);
    return Boxes.boxes.empty() ? ShownBox{} : Boxes.boxes.front();
  }
  static std::vector<std::string> Listed() {
    std::vector<std::string> Lines;
    for (int I = 0; I < Form1->memolista->Lines->Count; ++I)
      Lines.push_back((*Form1->memolista->Lines)[I]);
    return Lines;
  }
  static void ExpectStatus(const std::string &Caption, TColor Color, QColor Shown) {
    EXPECT_EQ(Form1->lblmsg->Caption, Caption);
    EXPECT_EQ(Form1->lblmsg->Font->Color, Color);
    auto *Label = static_cast<QLabel *>(vcl::qt::WidgetOf(*Form1->lblmsg));
    EXPECT_EQ(Label->text().toStdString(), Caption);
    EXPECT_EQ(Label->palette().color(QPalette::WindowText), Shown);
  }
};

TEST_F(Run, StartsIdle) {
  ExpectStatus("", clWindowText, QApplication::palette().color(QPalette::WindowText));
  EXPECT_EQ(Form1->memolista->Lines->Count, 0);
  EXPECT_EQ(Screen->Cursor, crDefault);
}

TEST_F(Run, AllClear) {
  Answer = [](const std::string &Url) { return Url.find("soap") != std::string::npos ? 401 : 200; };
  ShownBox Box = Validate();
  EXPECT_EQ(Box.text, "Validação concluída com sucesso!");
  EXPECT_EQ(Box.title, "test_run");
  EXPECT_FALSE(Box.hasIcon);
  EXPECT_EQ(Box.buttons, 1);
  EXPECT_TRUE(Box.centred);
  EXPECT_TRUE(Box.hourglass) << "the hourglass stays up while the box is shown";
  EXPECT_EQ(Screen->Cursor, crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Form1->memolista->Lines->Count, 0);
  ExpectStatus("Todos os links estão liberados!", clGreen, QColor(0, 128, 0));

  std::vector<std::string> Expected;
  for (const std::string &Link : Table)
    Expected.push_back(AsProxied(Link));
  std::vector<std::string> Seen;
  for (const SeenRequest &Request : Routes.Requests()) {
    EXPECT_EQ(Request.method, "GET");
    EXPECT_EQ(Request.userAgent, "test_run");
    Seen.push_back(Request.target);
  }
  EXPECT_EQ(Seen, Expected);
}

TEST_F(Run, AllBlockedListsEveryLinkInTableOrder) {
  Answer = [](auto &) { return 404; };
  ShownBox Box = Validate(Qt::Key_Escape);
  EXPECT_EQ(Box.text, "Entre em contato com o Técnico de Informática e solicite a liberação dos "
                      "links bloqueados!");
  EXPECT_TRUE(Box.hourglass);
  EXPECT_EQ(Listed(), Table);
  ExpectStatus("Links bloqueados:", clRed, QColor(255, 0, 0));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Run, OnlyEntry11Blocked) {
  Answer = [](const std::string &Url) { return Url == Entry11 ? 503 : 200; };
  Validate();
  EXPECT_EQ(Listed(), std::vector<std::string>{Entry11});
  ExpectStatus("Links bloqueados:", clRed, QColor(255, 0, 0));
}

TEST_F(Run, TextTypedBeforeTheClickIsDiscarded) {
  QTest::keyClicks(vcl::qt::WidgetOf(*Form1->memolista), "digitado pelo usuario");
  ASSERT_EQ(Form1->memolista->Lines->Count, 1);
  Validate();
  EXPECT_EQ(Form1->memolista->Lines->Count, 0);
  ExpectStatus("Todos os links estão liberados!", clGreen, QColor(0, 128, 0));
}

// The main window as the desktop knows it, and where its button is in it.
QWindow *Window() {
  return vcl::qt::WidgetOf(*Form1)->windowHandle();
}
QPoint ButtonCentre() {
  const QWidget *Button = vcl::qt::WidgetOf(*Form1->btn2);
  return Button->mapTo(Button->window(), Button->rect().center());
}

// Runs whose first link the proxy holds until the window, on its own thread, has done the case's
// part while the probe waits: what the window does while the network takes long. A window whose
// thread the probe blocks never gets to it, and the proxy gives up after kHeldAtMost.
class BusyRun : public Run {
protected:
  static constexpr std::chrono::seconds kHeldAtMost{5};
  std::atomic<int> Status = 200; // every link's

  // The next run's first link is held until During, polled on the window's thread while it is
  // held, says it is done.
  void HoldFirstLink(std::function<bool()> During) {
    FDuring = std::move(During);
    FArmed = true;
  }

  BusyRun() {
    Answer = [this](const std::string &Url) {
      if (Url == AsProxied(Table.front()) && FArmed.exchange(false)) {
        std::unique_lock Lock(FMutex);
        FHeld = true;
        FDoneWhileHeld = FChanged.wait_for(Lock, kHeldAtMost, [this] { return FDone; });
      }
      return Status.load();
    };
    QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
    FPoll.start(5);
  }

  bool DoneWhileHeld() {
    const std::lock_guard Lock(FMutex);
    return FDoneWhileHeld;
  }

  // What the proxy was asked for, in order: `Count` whole runs, one after the other.
  std::vector<std::string> Requested() const {
    std::vector<std::string> Targets;
    for (const SeenRequest &Request : Routes.Requests())
      Targets.push_back(Request.target);
    return Targets;
  }
  static std::vector<std::string> Runs(int Count) {
    std::vector<std::string> Targets;
    for (int I = 0; I < Count; ++I)
      for (const std::string &Link : Table)
        Targets.push_back(AsProxied(Link));
    return Targets;
  }

private:
  void Poll() {
    {
      const std::lock_guard Lock(FMutex);
      if (!FHeld || FDone)
        return;
    }
    if (!FDuring())
      return;
    const std::lock_guard Lock(FMutex);
    FDone = true;
    FChanged.notify_all();
  }

  std::function<bool()> FDuring;
  QTimer FPoll;
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FHeld = false, FDone = false, FDoneWhileHeld = false;
  std::atomic<bool> FArmed = false;
};

// While its probes wait, a run shows itself running, from an empty list, whatever the last run
// left; and the window paints what it shows.
TEST_F(BusyRun, ARunShowsItselfRunningWhileALinkIsHeld) {
  Status = 404;
  Validate();
  ASSERT_EQ(Form1->memolista->Lines->Count, 18);

  TPaintedText Painted(static_cast<QLabel *>(vcl::qt::WidgetOf(*Form1->lblmsg)));
  std::string Caption;
  TColor Color = clBlack;
  int Lines = -1;
  bool Hourglass = false, Exposed = false;
  HoldFirstLink([&] {
    if (!Exposed) {
      Caption = Form1->lblmsg->Caption;
      Color = Form1->lblmsg->Font->Color;
      Lines = Form1->memolista->Lines->Count;
      const QCursor *Cursor = QGuiApplication::overrideCursor();
      Hourglass = Cursor && Cursor->shape() == Qt::WaitCursor;
      // As a window passing over it leaves it to be painted again.
      Painted.Forget();
      vcl::qt::WidgetOf(*Form1)->update();
      Exposed = true;
    }
    return !Painted.Text().empty();
  });
  Status = 200;
  Validate();
  EXPECT_TRUE(DoneWhileHeld()) << "the window painted while the probe waited";
  EXPECT_EQ(Caption, "Por favor aguarde, validando links...");
  EXPECT_EQ(Color, clWindowText);
  EXPECT_EQ(Lines, 0);
  EXPECT_TRUE(Hourglass);
}

// What the user does during a run acts on nothing until the run and its box are over, and is then
// handled in the order it came: a click or Enter starts the next run then, never one inside the
// first, and a request to close the window closes it then.
struct THeldCase {
  const char *Name;
  std::function<void()> Input; // as the desktop, or a screen reader, hands it over
  int Runs;                    // that the proxy sees, one after the other
  bool Closes;
};

void PrintTo(const THeldCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class HeldInput : public BusyRun, public testing::WithParamInterface<THeldCase> {};

TEST_P(HeldInput, ActsOnlyOnceTheRunIsOver) {
  HoldFirstLink([] {
    GetParam().Input();
    return true;
  });
  BoxAnswerer Boxes;
  QTest::mouseClick(vcl::qt::WidgetOf(*Form1->btn2), Qt::LeftButton);
  EXPECT_TRUE(DoneWhileHeld()) << "the input came while the probe waited";
  ASSERT_EQ(Boxes.boxes.size(), 1u);
  EXPECT_TRUE(vcl::qt::WidgetOf(*Form1)->isVisible()) << "still open when its run has ended";

  // What was held is handed back now, once the click's handler has returned.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes.boxes.size() == size_t(GetParam().Runs); }));
  QTest::qWait(50); // nothing more comes of it
  EXPECT_EQ(Boxes.boxes.size(), size_t(GetParam().Runs));
  EXPECT_EQ(Requested(), Runs(GetParam().Runs));
  EXPECT_EQ(vcl::qt::WidgetOf(*Form1)->isVisible(), !GetParam().Closes);
}

INSTANTIATE_TEST_SUITE_P(
    Busy, HeldInput,
    testing::Values(
        THeldCase{"Enter", [] { QTest::keyClick(Window(), Qt::Key_Return); }, 2, false},
        THeldCase{"ClickOnTheButton",
                  [] { QTest::mouseClick(Window(), Qt::LeftButton, {}, ButtonCentre()); }, 2,
                  false},
        // A screen reader presses the button by its own way, not the window's input.
        THeldCase{"ScreenReaderPress",
                  [] {
                    auto *Button = static_cast<QPushButton *>(vcl::qt::WidgetOf(*Form1->btn2));
                    QAccessible::queryAccessibleInterface(Button)->actionInterface()->doAction(
                        QAccessibleActionInterface::pressAction());
                    EXPECT_TRUE(QTest::qWaitFor([Button] { return !Button->isDown(); }));
                  },
                  2, false},
        THeldCase{"CloseRequest",
                  [] {
                    QCloseEvent Close;
                    QCoreApplication::sendEvent(Window(), &Close);
                  },
                  1, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A key held down through a whole run repeats all along; it is kept as one press, not each repeat.
TEST_F(BusyRun, AKeyHeldDownIsKeptOnce) {
  TKeyCount Keys(vcl::qt::WidgetOf(*Form1->btn2));
  HoldFirstLink([] {
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(Window(), &Press);
    for (int I = 0; I < 10 * vcl::qt::THeldInput::MostHeld; ++I) {
      QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true);
      QCoreApplication::sendEvent(Window(), &Repeat);
    }
    QKeyEvent Release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(Window(), &Release);
    return true;
  });
  Validate();
  EXPECT_TRUE(DoneWhileHeld());
  EXPECT_EQ(Keys.Presses(), 0) << "nothing reaches the window during the run";
  QTest::qWait(50);
  EXPECT_EQ(Keys.Presses(), 1);
  EXPECT_EQ(Keys.Releases(), 1);
}

// What the links must keep whatever their names: ports, shared hosts and the form of each path.
// The runs above check that the program probes and lists exactly these.
TEST(Links, HaveTheirFixedForm) {
  const std::string None = "", S = R"(/[^/]+/services/\w+\?wsdl)", W = R"(/[^/]+\.\w+/wsdl/\w+)",
                    Page1 = R"(/\w+)";
  const struct {
    int Port;
    std::string Path;
  } Form[] = {{8902, None},
              {2020, S},
              {2020, S},
              {80, W},
              {80, W},
              {80, W},
              {80, W},
              {80, None},
              {2020, Page1},
              {2020, S},
              {2020, R"(/\w+/\w+/\w+/\w+)"},
              {80, Page1},
              {80, R"(/\w+/\w+/\w+\.php)"},
              {80, None},
              {32100, S},
              {32400, R"(/\w+/wsdl/\w+\.wsdl)"},
              {32400, R"(/\w+/services/\w+)"},
              {80, Page1}};
  const std::regex Url(R"(http://([a-z.]+\.example)(:(\d+))?(.*))");
  std::vector<std::string> Hosts;
  for (size_t I = 0; I < Table.size(); ++I) {
    std::smatch Parts;
    ASSERT_TRUE(std::regex_match(Table[I], Parts, Url)) << Table[I];
    Hosts.push_back(Parts[1]);
    EXPECT_EQ(Parts[3].matched ? std::stoi(Parts[3]) : 80, Form[I].Port) << Table[I];
    EXPECT_NE(Parts[3], "80") << "the default port is left out";
    EXPECT_TRUE(std::regex_match(std::string(Parts[4]), std::regex(Form[I].Path))) << Table[I];
  }
  EXPECT_EQ(std::set<std::string>(Hosts.begin(), Hosts.end()).size(), 11u);
  const std::vector<std::vector<int>> SharedHosts = {{2, 3},  {4, 5},   {7, 8, 15},
                                                     {9, 11}, {12, 18}, {16, 17}};
  for (const auto &Group : SharedHosts)
    for (int Entry : Group)
      EXPECT_EQ(Hosts[Entry - 1], Hosts[Group[0] - 1]) << "entry " << Entry;
  EXPECT_TRUE(Table[10].starts_with(Table[8] + "/")) << "entry 11 extends entry 9's path";
  EXPECT_EQ(Table[16].substr(0, Table[16].find("/services/")),
            Table[15].substr(0, Table[15].find("/wsdl/")));
}

} // namespace
