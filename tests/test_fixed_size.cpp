// A window of a fixed size is never maximised, whatever asks for it; another one may be.
#include "qt/FixedSize.h"
#include "support/gui.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(FixedSize, AWindowOfAFixedSizeStaysUnmaximised) {
  const struct {
    const char *name;
    bool fixed;
    bool maximised;
  } cases[] = {
      {"a fixed size: stays as it is", true, false},
      {"a size of its own to choose: maximised as asked", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    if (c.fixed)
      window.setFixedSize(200, 100);
    else
      window.resize(200, 100);
    vcl::qt::KeepUnmaximised(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setWindowState(window.windowState() | Qt::WindowMaximized); // a title bar's button
    QTest::qWait(0);
    EXPECT_EQ(c.maximised, window.isMaximized());
    if (c.fixed) {
      EXPECT_EQ(QSize(200, 100), window.size());
    }
  }
}

} // namespace
