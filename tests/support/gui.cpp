#include "support/gui.h"

#include "support/isolation.h"

#include <vcl.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

BoxAnswerer::BoxAnswerer(Qt::Key key) : key_(key) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(5);
}

void BoxAnswerer::Poll() {
  auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
  if (!box || !box->isVisible())
    return;
  // The box's text is its one label; any other label would be an icon.
  std::string text;
  bool hasIcon = false;
  for (const QLabel *label : box->findChildren<QLabel *>()) {
    hasIcon |= !label->pixmap().isNull();
    if (!label->text().isEmpty())
      text = label->text().toStdString();
  }
  const QCursor *cursor = QGuiApplication::overrideCursor();
  const QPoint offset = box->frameGeometry().center() - box->screen()->geometry().center();
  boxes.push_back(
      {box->windowTitle().toStdString(), text, cursor && cursor->shape() == Qt::WaitCursor, hasIcon,
       static_cast<int>(box->findChildren<QPushButton *>().size()), offset.manhattanLength() <= 1});
  QTest::keyClick(box, key_);
}

AnsiString StoredLayout(const char *className) {
  QFile file(":/" + QString(className).toUpper());
  if (!file.open(QIODevice::ReadOnly))
    throw EReadError("Resource " + AnsiString(className) + " not found");
  return file.readAll().toStdString();
}

namespace {

// The application object, made once the private folders are in place: Qt keeps files in the
// runtime folder it finds then.
class QtApplication : public testing::Environment {
public:
  void SetUp() override { Application->Initialize(); }
};

} // namespace

// Windows of these tests live on Qt's offscreen platform, so they run without a display.
int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  isolation::Register();
  testing::AddGlobalTestEnvironment(new QtApplication);
  return RUN_ALL_TESTS();
}
