// For tests of windows on Qt's offscreen platform: answers the message boxes the code shows.
#pragma once

#include <vcl.h>

#include "main_form.h"

#include <QObject>
#include <QTimer>
#include <Qt>

#include <memory>
#include <vector>

// While it lives, each message box that opens is recorded and closed with `key`.
class BoxAnswerer {
public:
  explicit BoxAnswerer(Qt::Key key = Qt::Key_Return);
  BoxAnswerer(const BoxAnswerer &) = delete;
  BoxAnswerer &operator=(const BoxAnswerer &) = delete;
  std::vector<ShownBox> boxes;

private:
  QTimer timer_;
  Qt::Key key_;
  void Poll();
};

// The layout stored under a form class's name, as the program reads it.
AnsiString StoredLayout(const char *className);

// A main window of one test case's own: made from the stored layout and shown as the program makes
// its own, and pointed to by `reference` while it lives, so that no case sees what another left.
template <class T> class FreshForm {
public:
  explicit FreshForm(T *&reference)
      : reference_(reference), form_(std::make_unique<T>(Application)) {
    LoadLayout(*form_, StoredLayout(T::Published.ClassName), T::Published);
    form_->Show();
    reference_ = form_.get();
  }
  ~FreshForm() { reference_ = nullptr; }
  FreshForm(const FreshForm &) = delete;
  FreshForm &operator=(const FreshForm &) = delete;

private:
  T *&reference_;
  std::unique_ptr<T> form_;
};
