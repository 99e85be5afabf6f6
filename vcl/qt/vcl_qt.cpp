// The Qt 6 Widgets backend, in the classic "Windows" style.
#include "vcl_qt.h"

#include "BoxText.h"
#include "FixedSize.h"
#include "HeldInput.h"
#include "SessionBus.h"
#include "WholePaint.h"
#include "native.h"

#include <QAbstractEventDispatcher>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace vcl::native {

struct TWidget {
  TKind Kind;
  QPointer<QWidget> Widget;
  bool FixedSize = false;
  bool Centred = false; // kept centred from its first showing on
};

namespace {

QString Q(const AnsiString &S) {
  return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

xcb_atom_t Atom(xcb_connection_t *Connection, std::string_view Name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> Reply(
      xcb_intern_atom_reply(
          Connection,
          xcb_intern_atom(Connection, 0, static_cast<std::uint16_t>(Name.size()), Name.data()),
          nullptr),
      &free);
  return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A window as an X11 window manager has framed it, in screen pixels: the frame's extents, as the
// manager announces them, and where the frame's top left corner is. None elsewhere, or before the
// manager has framed it; Qt's own idea of the frame can stay stale when the frame comes late.
struct TFramed {
  QMargins Frame;
  QPoint Corner;
};

std::optional<TFramed> WindowManagerFramed(const QWidget &Window) {
  auto *X11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != "xcb" || !X11 || !X11->connection() ||
      !Window.windowHandle())
    return std::nullopt;
  xcb_connection_t *Connection = X11->connection();
  static const xcb_atom_t Extents = Atom(Connection, "_NET_FRAME_EXTENTS");
  const xcb_window_t Id = Window.winId();
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> Property(
      xcb_get_property_reply(Connection,
                             xcb_get_property(Connection, 0, Id, Extents, XCB_ATOM_CARDINAL, 0, 4),
                             nullptr),
      &free);
  if (!Property || Property->format != 32 || xcb_get_property_value_length(Property.get()) != 16)
    return std::nullopt;
  const auto *V = static_cast<const std::uint32_t *>(xcb_get_property_value(Property.get()));
  auto Px = [](std::uint32_t Pixels) { return static_cast<int>(Pixels); };
  const QMargins Frame(Px(V[0]), Px(V[2]), Px(V[1]), Px(V[3])); // l, r, t, b
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> Geometry(
      xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Id), nullptr), &free);
  if (!Geometry)
    return std::nullopt;
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> OnRoot(
      xcb_translate_coordinates_reply(
          Connection, xcb_translate_coordinates(Connection, Id, Geometry->root, 0, 0), nullptr),
      &free);
  if (!OnRoot)
    return std::nullopt;
  return TFramed{Frame, QPoint(OnRoot->dst_x - Frame.left(), OnRoot->dst_y - Frame.top())};
}

// On X11 the desktop entry's name, which Qt gives only to Wayland (its app id): KWin reads it from
// _KDE_NET_WM_DESKTOP_FILE, GNOME from _GTK_APPLICATION_ID, and both follow a change. Set once the
// window is shown: asking a hidden window for its X11 id would give its controls windows of their
// own too.
void NameDesktopEntry(QWidget &Window) {
  auto *X11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!Window.isWindow() || QGuiApplication::platformName() != "xcb" || !X11 || !X11->connection())
    return;
  xcb_connection_t *Connection = X11->connection();
  const QByteArray Name = QGuiApplication::desktopFileName().toUtf8();
  const xcb_atom_t Utf8 = Atom(Connection, "UTF8_STRING");
  for (const char *Property : {"_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"})
    xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, Window.winId(),
                        Atom(Connection, Property), Utf8, 8,
                        static_cast<std::uint32_t>(Name.size()), Name.constData());
  xcb_flush(Connection);
}

// Centres a window, frame included, on an area as it is shown, then keeps at it for a moment: a
// message box lays itself out as it is shown, and a window manager frames a window only some time
// after mapping.
class TCentring : public QObject {
public:
  TCentring(QWidget &Window, std::function<QRect()> Area)
      : QObject(&Window), FWindow(Window), FArea(std::move(Area)) {
    Window.installEventFilter(this);
    FTimer.setInterval(25);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Settle(); });
  }

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    if (Event->type() == QEvent::Show) {
      Place(Target(Placed().Frame));
      FSteady = 0;
      FSince.start();
      FTimer.start();
    }
    return false;
  }

private:
  QWidget &FWindow;
  std::function<QRect()> FArea;
  QTimer FTimer;
  QElapsedTimer FSince;
  int FSteady = 0;

  qreal Scale() const { return FWindow.devicePixelRatioF(); }

  // The frame and its corner in screen pixels: the manager's, or else Qt's idea of them.
  TFramed Placed() const {
    if (std::optional<TFramed> Framed = WindowManagerFramed(FWindow))
      return *Framed;
    const QRect Outer = FWindow.frameGeometry(), Inner = FWindow.geometry();
    const QMargins Frame(Inner.left() - Outer.left(), Inner.top() - Outer.top(),
                         Outer.right() - Inner.right(), Outer.bottom() - Inner.bottom());
    return {Frame * Scale(), (QPointF(Outer.topLeft()) * Scale()).toPoint()};
  }

  // Where the window's client area goes, in its own pixels. Worked out in screen pixels, where a
  // frame may be an odd number of them at any scale, and rounded once: Qt's frame-inclusive
  // move() would round the frame's borders to the window's pixels first, off by half of one each.
  QPoint Target(const QMargins &Frame) const {
    const qreal S = Scale();
    const QRect Area = FArea();
    const QSizeF Outer = QSizeF(FWindow.size()) * S +
                         QSizeF(Frame.left() + Frame.right(), Frame.top() + Frame.bottom());
    const QPointF Client(Area.x() * S + (Area.width() * S - Outer.width()) / 2 + Frame.left(),
                         Area.y() * S + (Area.height() * S - Outer.height()) / 2 + Frame.top());
    return (Client / S).toPoint();
  }

  // The client area's position, not the frame's: the manager keeps the client where it is asked.
  void Place(const QPoint &Client) { FWindow.setGeometry(QRect(Client, FWindow.size())); }

  // Done once the window has stayed centred in its frame for a few ticks; a window manager that
  // adds no frame leaves it where it first went, checked for three seconds.
  void Settle() {
    const TFramed Now = Placed();
    const QPoint Client = Target(Now.Frame);
    const QPointF Off =
        QPointF(Client) * Scale() - QPointF(Now.Corner + QPoint(Now.Frame.left(), Now.Frame.top()));
    if (std::abs(Off.x()) >= 1 || std::abs(Off.y()) >= 1) {
      FSteady = 0;
      Place(Client);
    } else if (!Now.Frame.isNull() && ++FSteady == 3) {
      FTimer.stop();
    }
    if (FSince.hasExpired(3000))
      FTimer.stop();
  }
};

// Where Qt can leave part of a window unpainted after a change of scale (WholePaint.h).
void PaintWholeOnWayland(QWidget &Window) {
  if (QGuiApplication::platformName().startsWith("wayland"))
    qt::PaintWholeWhenExposed(Window);
}

// The application's main window: the first form created that still lives, or the one Run shows.
// A message box belongs to it when no window of the program is active, so that the desktop always
// knows whose box it is.
QPointer<QWidget> &MainWindow() {
  static QPointer<QWidget> Main;
  return Main;
}

// On X11 the desktop is the root window, in Qt's pixels. Xwayland's root can be a few pixels wider
// than the monitor it reports at a fractional scale (GNOME at 175 % on 2560 pixels: 1463), and a
// window centred on the monitor sat 3 pixels left of the desktop's middle. None elsewhere.
std::optional<QRect> X11Desktop(const QScreen &Display) {
  auto *X11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != "xcb" || !X11 || !X11->connection())
    return std::nullopt;
  const xcb_screen_t *Root = xcb_setup_roots_iterator(xcb_get_setup(X11->connection())).data;
  if (!Root)
    return std::nullopt;
  const qreal S = Display.devicePixelRatio();
  return QRect(0, 0, qRound(Root->width_in_pixels / S), qRound(Root->height_in_pixels / S));
}

// The whole desktop, for poDesktopCenter.
QRect DesktopArea(const QScreen &Display) {
  return X11Desktop(Display).value_or(Display.virtualGeometry());
}

// A screen; with one monitor, the desktop it shows.
QRect ScreenArea(const QScreen &Display) {
  if (QGuiApplication::screens().size() == 1)
    return DesktopArea(Display);
  return Display.geometry();
}

QRect ScreenOfActiveWindow() {
  QWidget *Active = QApplication::activeWindow();
  QScreen *Display = Active ? Active->screen() : QGuiApplication::primaryScreen();
  return ScreenArea(*Display);
}

class TFormWindow : public QWidget {
public:
  bool QuitOnClose = false;

protected:
  void closeEvent(QCloseEvent *Event) override {
    Event->accept();
    if (QuitOnClose)
      QCoreApplication::quit();
  }
};

// A screen reader announces a program's window by the frame role; Qt gives a plain top-level
// widget that of a filler.
QAccessibleInterface *FormAccessible(const QString &, QObject *Object) {
  auto *Form = dynamic_cast<TFormWindow *>(Object);
  return Form ? new QAccessibleWidget(Form, QAccessible::Window) : nullptr;
}

QColor ToQColor(TColor Color, QPalette::ColorRole SystemRole) {
  if ((Color & 0xFF000000) == 0xFF000000) {
    switch (Color) {
    case clWindowText:
      return QApplication::palette().color(QPalette::WindowText);
    case clBtnFace:
      return QApplication::palette().color(QPalette::Button);
    case clWindow:
      return QApplication::palette().color(QPalette::Base);
    default:
      return QApplication::palette().color(SystemRole);
    }
  }
  return {static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
          static_cast<int>((Color >> 16) & 0xFF)};
}

// Fitted to the pixel grid, as the classic look draws its faces: at 8 points this keeps a caption
// about as narrow as the classic face, so that "Validar Links" leaves its button's face around it.
QFont ClassicFont(const QString &Name) {
  QFont Result(Name);
  Result.setHintingPreference(QFont::PreferFullHinting);
  return Result;
}

// A negative height is the character height in pixels; a positive one the whole cell's.
QFont ToQFont(const TFont &Font) {
  QFont Result = ClassicFont(Q(Font.Name));
  const TFontStyles &Style = Font.Style;
  Result.setBold(Style.contains(fsBold));
  Result.setItalic(Style.contains(fsItalic));
  Result.setUnderline(Style.contains(fsUnderline));
  Result.setStrikeOut(Style.contains(fsStrikeOut));
  // In 64 bits and clamped: a layout may give any int, and no screen is taller than this.
  constexpr long long MaxPixels = 4096;
  long long Height = Font.Height;
  if (Height > 0) {
    Result.setPixelSize(100);
    Height = std::llround(static_cast<double>(Height) * 100 / QFontMetricsF(Result).height());
  }
  Result.setPixelSize(static_cast<int>(std::clamp(std::llabs(Height), 1LL, MaxPixels)));
  return Result;
}

QPalette::ColorRole TextRole(TKind Kind) {
  switch (Kind) {
  case TKind::Button:
    return QPalette::ButtonText;
  case TKind::Memo:
    return QPalette::Text;
  default:
    return QPalette::WindowText;
  }
}

// A click's handler runs with the user's input held. A click that comes while input is held, by
// a way the windows' input does not go (a screen reader's press), waits with that input.
void Clicked(TControl &Control, QPushButton *Button) {
  if (qt::THeldInput::Now()) {
    qt::THeldInput::AfterHeld([Button = QPointer(Button)] {
      if (Button)
        Button->click();
    });
    return;
  }
  const qt::THeldInput Held;
  Dispatch([&] { Control.Click(); });
}

QWidget *Make(TKind Kind, TControl &Control, QWidget *Parent) {
  switch (Kind) {
  case TKind::Form: {
    auto *Window = new TFormWindow;
    qt::KeepUnmaximised(*Window); // as long as its border style keeps its size
    if (!MainWindow())
      MainWindow() = Window;
    return Window;
  }
  case TKind::Button: {
    auto *Button = new QPushButton(Parent);
    // Enter on the focused button clicks it, as in a dialog.
    Button->setAutoDefault(true);
    QObject::connect(Button, &QPushButton::clicked,
                     [&Control, Button] { Clicked(Control, Button); });
    return Button;
  }
  case TKind::Label: {
    auto *Label = new QLabel(Parent);
    Label->setTextFormat(Qt::PlainText);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Label;
  }
  case TKind::Memo: {
    auto *Memo = new QPlainTextEdit(Parent);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Memo->setTabChangesFocus(true);
    return Memo;
  }
  }
  return nullptr;
}

} // namespace

TWidgetPtr Create(TKind Kind, TControl &Control, TWidget *Parent) {
  QWidget *Widget = Make(Kind, Control, Parent ? Parent->Widget.data() : nullptr);
  Widget->setObjectName(Q(Control.Name));
  return TWidgetPtr(new TWidget{Kind, Widget});
}

void Destroy(TWidget *Widget) {
  delete Widget->Widget.data();
  delete Widget;
}

void SetBounds(TWidget &W, int Left, int Top, int Width, int Height) {
  if (W.Kind != TKind::Form) {
    W.Widget->setGeometry(Left, Top, Width, Height);
    return;
  }
  W.Widget->move(Left, Top);
  if (W.FixedSize)
    W.Widget->setFixedSize(Width, Height);
  else
    W.Widget->resize(Width, Height);
}

void SetText(TWidget &W, const AnsiString &Text) {
  switch (W.Kind) {
  case TKind::Form:
    W.Widget->setWindowTitle(Q(Text));
    break;
  case TKind::Button:
    static_cast<QPushButton *>(W.Widget.data())->setText(Q(Text));
    break;
  case TKind::Label:
    static_cast<QLabel *>(W.Widget.data())->setText(Q(Text));
    break;
  case TKind::Memo:
    static_cast<QPlainTextEdit *>(W.Widget.data())->setPlainText(Q(Text));
    break;
  }
}

AnsiString GetText(const TWidget &W) {
  return static_cast<QPlainTextEdit *>(W.Widget.data())->toPlainText().toStdString();
}

void AppendLine(TWidget &W, const AnsiString &Line) {
  static_cast<QPlainTextEdit *>(W.Widget.data())->appendPlainText(Q(Line));
}

void SetFont(TWidget &W, const TFont &Font) {
  W.Widget->setFont(ToQFont(Font));
  QPalette Palette = W.Widget->palette();
  Palette.setColor(TextRole(W.Kind), ToQColor(Font.Color, TextRole(W.Kind)));
  W.Widget->setPalette(Palette);
}

void SetColor(TWidget &W, TColor Color) {
  QPalette Palette = W.Widget->palette();
  Palette.setColor(QPalette::Window, ToQColor(Color, QPalette::Window));
  W.Widget->setPalette(Palette);
  W.Widget->setAutoFillBackground(true);
}

void SetFrame(TWidget &W, TFormBorderStyle Style, const TBorderIcons &Icons) {
  W.FixedSize = Style != bsSizeable;
  Qt::WindowFlags Flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (Icons.contains(biSystemMenu))
    Flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (Icons.contains(biMinimize) && Style != bsDialog)
    Flags |= Qt::WindowMinimizeButtonHint;
  if (Icons.contains(biMaximize) && Style == bsSizeable)
    Flags |= Qt::WindowMaximizeButtonHint;
  W.Widget->setWindowFlags(Flags);
  if (W.FixedSize)
    W.Widget->setFixedSize(W.Widget->size());
}

void SetTabOrder(const std::vector<TWidget *> &Order) {
  for (size_t I = 1; I < Order.size(); ++I)
    QWidget::setTabOrder(Order[I - 1]->Widget, Order[I]->Widget);
}

void SetFocus(TWidget &W) {
  W.Widget->setFocus(Qt::OtherFocusReason);
}

void Show(TWidget &W, TPosition Position) {
  if (Position != poDesigned && !W.Centred) {
    W.Centred = true;
    QScreen *Display = QGuiApplication::primaryScreen();
    new TCentring(*W.Widget, [Display, Position] {
      return Position == poDesktopCenter ? DesktopArea(*Display) : ScreenArea(*Display);
    });
  }
  W.Widget->show();
  NameDesktopEntry(*W.Widget);
  PaintWholeOnWayland(*W.Widget);
  W.Widget->activateWindow();
}

TSize TextExtent(const TFont &Font, const AnsiString &Text) {
  QFontMetrics Metrics(ToQFont(Font));
  return {Metrics.horizontalAdvance(Q(Text)), Metrics.height()};
}

namespace {

bool PreferX11() {
  auto Set = [](const char *Name) {
    const char *Value = std::getenv(Name);
    return Value && *Value;
  };
  return !Set("QT_QPA_PLATFORM") && Set("WAYLAND_DISPLAY") && Set("DISPLAY");
}

} // namespace

void Initialize(const AnsiString &Title) {
  if (QCoreApplication::instance())
    return;
  // Qt keeps argc and argv; the first argument names the program to the desktop (WM_CLASS).
  static std::string Argv0 = Title.empty() ? "Zelvatorim" : Title;
  static std::string PlatformOption = "-platform", Platforms = "xcb;wayland";
  static char *Argv[] = {Argv0.data(), nullptr, nullptr, nullptr};
  static int Argc = 1;
  // On a Wayland desktop the X11 platform, through Xwayland, unless the user chose one: a Wayland
  // client cannot place its window, so GNOME and weston would not centre it, and Qt's own title
  // bar there offers a maximise button (docs/architecture.md, "Wayland desktops"). Qt's own
  // Wayland platform, where installed, only if Xwayland does not answer.
  if (PreferX11()) {
    Argv[Argc++] = PlatformOption.data();
    Argv[Argc++] = Platforms.data();
  }
  KeepToTheSessionBusThatRuns();
  // Never destroyed, as Application is not; the analyzer reports that on the next line.
  // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
  new QApplication(Argc, Argv);
  QCoreApplication::setApplicationName(Q(Title));
  // The desktop entry the desktop matches the window with, for its icon and its name.
  QGuiApplication::setDesktopFileName(QStringLiteral(VCL_DESKTOP_FILE_NAME));
  // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
  QAccessible::installFactory(FormAccessible);
  QApplication::setStyle(QStyleFactory::create("Windows"));
  QApplication::setWindowIcon(QIcon(":/MAINICON"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Layouts name the classic Windows face; these have close metrics and are free.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
  // What a window's own layout does not set, message boxes among them, uses the classic face.
  QFont Default = ClassicFont("MS Sans Serif");
  Default.setPixelSize(11);
  QApplication::setFont(Default);
}

void Run(TWidget &MainForm) {
  static_cast<TFormWindow *>(MainForm.Widget.data())->QuitOnClose = true;
  MainWindow() = MainForm.Widget;
  if (MainForm.Widget->isVisible())
    QApplication::exec();
}

void ProcessMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

namespace {

// The thread Await hands its work to, made once and kept: a thread made for each probe would cost
// about as much as the probe does over a kept connection. It ends at exit, before the libraries its
// work set up are finalised (EndAtExit).
class TWorker {
public:
  TWorker() : FThread([this] { Serve(); }) {}
  ~TWorker() { Stop(); }
  TWorker(const TWorker &) = delete;
  TWorker &operator=(const TWorker &) = delete;

  void Stop() {
    {
      const std::lock_guard Lock(FMutex);
      FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
      FThread.join();
  }

  // Runs Work there, then Done, there too.
  void Start(const std::function<void()> &Work, std::function<void()> Done) {
    {
      const std::lock_guard Lock(FMutex);
      Require(!FWork, "one piece of work at a time");
      FWork = [&Work, Done = std::move(Done)] {
        Work();
        Done();
      };
    }
    FChanged.notify_all();
  }

private:
  void Serve() {
    std::unique_lock Lock(FMutex);
    for (;;) {
      FChanged.wait(Lock, [this] { return FStopping || FWork; });
      if (!FWork)
        return;
      const std::function<void()> Next = std::exchange(FWork, nullptr);
      Lock.unlock();
      Next();
      Lock.lock();
    }
  }
  static void Require(bool Holds, const char *Rule) {
    if (!Holds)
      throw std::logic_error(Rule);
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::function<void()> FWork;
  bool FStopping = false;
  std::thread FThread;
};

TWorker &Worker() {
  static auto *Made = new TWorker; // never destroyed: ended by EndAtExit
  return *Made;
}

// Once the first work has run. Exit handlers run the last registered first, and a library the
// work set up registers its own as it is set up (OpenSSL's, under libcurl): the worker's thread
// then ends while they still stand, and what they keep for that thread goes with it.
void EndAtExit() {
  static std::once_flag Once;
  // Where it cannot be registered, the worker ends with the process, as it would without it.
  std::call_once(Once, [] { static_cast<void>(std::atexit([] { Worker().Stop(); })); });
}

} // namespace

void Await(const std::function<void()> &Work) {
  const qt::THeldInput Held;
  std::atomic<bool> Done = false;
  QAbstractEventDispatcher *Loop = QAbstractEventDispatcher::instance();
  try {
    // Done is the last the worker touches of this call, which may return as soon as it is set.
    Worker().Start(Work, [&Done, Loop] {
      Done = true;
      Loop->wakeUp();
    });
  } catch (const std::system_error &) {
    Work(); // no thread to be had: done here, the windows waiting with it
    return;
  }
  // Woken by the worker as the work ends: no polling, so its answer is taken in at once.
  while (!Done)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EndAtExit();
}

void SetCursor(TCursor Cursor) {
  if (!QCoreApplication::instance())
    return;
  if (Cursor == crDefault) {
    while (QGuiApplication::overrideCursor())
      QGuiApplication::restoreOverrideCursor();
    return;
  }
  QCursor Shape(Cursor == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
  if (QGuiApplication::overrideCursor())
    QGuiApplication::changeOverrideCursor(Shape);
  else
    QGuiApplication::setOverrideCursor(Shape);
}

void ShowMessageBox(const AnsiString &Caption, const AnsiString &Text) {
  // The box belongs to the program's active window, or else to its main window: the desktop keeps
  // it above that window (it centres itself on the screen, not over the window). That window
  // bounds its width: a box is never wider than its program's window.
  QWidget *Owner = QApplication::activeWindow();
  if (!dynamic_cast<TFormWindow *>(Owner))
    Owner = MainWindow();
  QDialog Box(Owner);
  qt::KeepUnmaximised(Box);
  Box.setWindowTitle(Q(Caption));
  Box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  Box.setWindowModality(Qt::ApplicationModal);
  auto *Message = new qt::TBoxText(Q(Text), &Box);
  auto *Ok = new QPushButton("OK", &Box);
  Ok->setDefault(true);
  Ok->setMinimumSize(75, 23);
  QObject::connect(Ok, &QPushButton::clicked, &Box, &QDialog::accept);

  // Even margins all round, the text block and the button centred in them.
  constexpr int Margin = 12;
  auto *Layout = new QVBoxLayout(&Box);
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  Layout->setContentsMargins(Margin, Margin, Margin, Margin);
  Layout->setSpacing(Margin);
  Layout->addWidget(Message, 0, Qt::AlignHCenter);
  Layout->addWidget(Ok, 0, Qt::AlignHCenter);
  // About fifty characters a line reads well; the screen bounds it where there is no window.
  int Limit = std::min(50 * Message->fontMetrics().averageCharWidth(),
                       ScreenOfActiveWindow().width() - 2 * Margin);
  if (Owner)
    Limit = std::min(Limit, Owner->width() - 2 * Margin);
  Message->WrapWithin(Limit);

  // Placed before it is shown, so that QDialog leaves its position to the centring.
  Box.move(0, 0);
  new TCentring(Box, ScreenOfActiveWindow);
  Box.show();
  NameDesktopEntry(Box);
  PaintWholeOnWayland(Box);
  Box.exec();
}

std::string ExecutablePath() {
  std::error_code Error;
  return std::filesystem::read_symlink("/proc/self/exe", Error).string();
}

std::optional<std::string> LoadResource(const std::string &Name) {
  QFile File(":/" + QString::fromStdString(Name));
  if (!File.open(QIODevice::ReadOnly))
    return std::nullopt;
  return File.readAll().toStdString();
}

} // namespace vcl::native

QWidget *vcl::qt::WidgetOf(const TControl &Control) {
  return Control.Native() ? Control.Native()->Widget.data() : nullptr;
}
