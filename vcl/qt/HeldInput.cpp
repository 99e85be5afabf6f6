#include "HeldInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vcl::qt {
namespace {

// What the user does, as opposed to what the desktop or the program itself does to a window.
bool IsInput(QEvent::Type Type) {
  switch (Type) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::Wheel:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::TouchCancel:
  case QEvent::TabletPress:
  case QEvent::TabletRelease:
  case QEvent::NativeGesture:
  case QEvent::InputMethod:
  case QEvent::Close:
    return true;
  default:
    return false;
  }
}

// What a hold hands back that is no window's event: run by the holder once posted to it.
class TAction : public QEvent {
public:
  explicit TAction(std::function<void()> Action) : QEvent(Type()), Run(std::move(Action)) {}
  static QEvent::Type Type() {
    static const auto Registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return Registered;
  }
  const std::function<void()> Run;
};

// Sees every event before its window does: the desktop's reach the windows as they come, the
// user's are kept while anything holds them.
class THolder : public QObject {
public:
  THolder() : QObject(QCoreApplication::instance()) { parent()->installEventFilter(this); }
  int Depth = 0;

  // Each is handed back as posted to the program, behind what was held before it.
  void Later(std::function<void()> Action) {
    if (FHeld.size() < std::size_t{THeldInput::MostHeld})
      FHeld.push_back(std::move(Action));
  }
  void Release() {
    for (const std::function<void()> &HandBack : std::exchange(FHeld, {}))
      HandBack();
  }

protected:
  bool event(QEvent *Event) override {
    if (Event->type() != TAction::Type())
      return QObject::event(Event);
    static_cast<TAction *>(Event)->Run();
    return true;
  }

  // Taken at the window, before it hands the event to a control: the window's own routing, at
  // its release, decides which control it is for, as it would have then.
  bool eventFilter(QObject *Watched, QEvent *Event) override {
    if (Depth == 0 || !Watched->isWindowType() || !IsInput(Event->type()))
      return false;
    auto *Window = static_cast<QWindow *>(Watched);
    if (Window->modality() != Qt::NonModal)
      return false;
    Event->setAccepted(Event->type() != QEvent::Close); // not closed, as far as the desktop knows
    const auto *Key = dynamic_cast<const QKeyEvent *>(Event);
    if (Key && Key->isAutoRepeat())
      return true;
    Later([Window = QPointer(Window),
           Copy = std::make_shared<std::unique_ptr<QEvent>>(Event->clone())] {
      if (Window)
        QCoreApplication::postEvent(Window, Copy->release());
    });
    return true;
  }

private:
  std::vector<std::function<void()>> FHeld;
};

// Made with the first hold, once the application exists, and kept with it.
THolder &Holder() {
  static auto *Made = new THolder;
  return *Made;
}

} // namespace

THeldInput::THeldInput() {
  ++Holder().Depth;
}

THeldInput::~THeldInput() {
  if (--Holder().Depth == 0)
    Holder().Release();
}

bool THeldInput::Now() {
  return Holder().Depth > 0;
}

void THeldInput::AfterHeld(std::function<void()> Action) {
  Holder().Later([Action = std::move(Action)] {
    QCoreApplication::postEvent(&Holder(), std::make_unique<TAction>(Action).release());
  });
}

} // namespace vcl::qt
