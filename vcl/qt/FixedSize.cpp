#include "FixedSize.h"

#include <QEvent>
#include <QWidget>

namespace vcl::qt {
namespace {

// Known among the window's children by its name: it has no meta-object of its own to be found by.
const char *const Name = "vcl::qt::TUnmaximised";

class TUnmaximised : public QObject {
public:
  explicit TUnmaximised(QWidget &Window) : QObject(&Window), FWindow(Window) {
    setObjectName(Name);
    Window.installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    if (Event->type() == QEvent::WindowStateChange && FWindow.isMaximized() &&
        FWindow.minimumSize() == FWindow.maximumSize())
      FWindow.setWindowState(FWindow.windowState() & ~Qt::WindowMaximized);
    return false;
  }

private:
  QWidget &FWindow;
};

} // namespace

void KeepUnmaximised(QWidget &Window) {
  if (!Window.findChild<QObject *>(Name, Qt::FindDirectChildrenOnly))
    new TUnmaximised(Window);
}

} // namespace vcl::qt
