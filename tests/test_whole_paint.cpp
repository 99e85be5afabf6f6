// A window painted whole each time the desktop exposes it, not only where it was exposed.
#include "qt/WholePaint.h"
#include "support/gui.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class CountsPaints : public QWidget {
public:
  using QWidget::QWidget;
  int paints = 0;

protected:
  void paintEvent(QPaintEvent *) override { ++paints; }
};

// How often a control away from the window's top left corner is painted once the desktop has
// exposed that corner alone.
int PaintsOnceACornerIsExposed(bool paintWhole) {
  QWidget window;
  window.resize(200, 100);
  auto *control = new CountsPaints(&window);
  control->setGeometry(100, 50, 50, 30);
  window.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  if (paintWhole)
    vcl::qt::PaintWholeWhenExposed(window);
  window.repaint(); // whatever the showing left to paint, painted now
  control->paints = 0;
  QExposeEvent corner(QRegion(0, 0, 1, 1));
  QCoreApplication::sendEvent(window.windowHandle(), &corner);
  window.repaint(0, 0, 1, 1); // paints what is due now, and everything marked for painting
  return control->paints;
}

TEST(WholePaint, AnExposedWindowIsPaintedWhole) {
  EXPECT_EQ(0, PaintsOnceACornerIsExposed(false)) << "Qt's own: only what was exposed is painted";
  EXPECT_EQ(1, PaintsOnceACornerIsExposed(true)) << "the control, once";
}

} // namespace
