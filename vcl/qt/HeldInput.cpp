#include "HeldInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <cstddef>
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

// Sees every event before its window does: the desktop's reach the windows as they come, the
// user's are kept while anything holds them.
class THolder : public QObject {
public:
  THolder() : QObject(QCoreApplication::instance()) { parent()->installEventFilter(this); }
  int Depth = 0;

  void Release() {
    for (auto &[Window, Event] : std::exchange(FHeld, {}))
      if (Window)
        QCoreApplication::postEvent(Window, Event.release());
  }

protected:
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
    if ((Key && Key->isAutoRepeat()) || FHeld.size() >= std::size_t{THeldInput::MostHeld})
      return true;
    FHeld.emplace_back(Window, Event->clone());
    return true;
  }

private:
  std::vector<std::pair<QPointer<QWindow>, std::unique_ptr<QEvent>>> FHeld;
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

} // namespace vcl::qt
