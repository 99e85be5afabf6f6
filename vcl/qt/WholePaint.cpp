#include "WholePaint.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace vcl::qt {
namespace {

// Known among the window's children by its name: it has no meta-object of its own to be found by.
const char *const Name = "vcl::qt::TWholePaint";

class TWholePaint : public QObject {
public:
  explicit TWholePaint(QWidget &Window) : QObject(&Window), FWindow(Window) {
    setObjectName(Name);
    Window.windowHandle()->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *Watched, QEvent *Event) override {
    if (Event->type() == QEvent::Expose && static_cast<QWindow *>(Watched)->isExposed())
      FWindow.update();
    return false;
  }

private:
  QWidget &FWindow;
};

} // namespace

void PaintWholeWhenExposed(QWidget &Window) {
  if (Window.windowHandle() && !Window.findChild<QObject *>(Name, Qt::FindDirectChildrenOnly))
    new TWholePaint(Window);
}

} // namespace vcl::qt
