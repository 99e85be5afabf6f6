// For tests of windows on Qt's offscreen platform: answers the message boxes the code shows.
#pragma once

#include <vcl.h>

#include "../main_form.h"

#include <QObject>
#include <QTimer>
#include <Qt>

#include <memory>
#include <vector>

// While it lives, each message box that opens is recorded and closed with Key.
class TBoxAnswerer {
public:
  explicit TBoxAnswerer(Qt::Key Key = Qt::Key_Return);
  TBoxAnswerer(const TBoxAnswerer &) = delete;
  TBoxAnswerer &operator=(const TBoxAnswerer &) = delete;
  std::vector<TShownBox> Boxes;

private:
  QTimer FTimer;
  Qt::Key FKey;
  void Poll();
};

// The layout stored under a form class's name, as the program reads it.
AnsiString StoredLayout(const char *ClassName);

// A main window of one test case's own: made from the stored layout and shown as the program makes
// its own, and pointed to by Reference while it lives, so that no case sees what another left.
template <class T> class TFreshForm {
public:
  explicit TFreshForm(T *&Reference)
      : FReference(Reference), FForm(std::make_unique<T>(Application)) {
    LoadLayout(*FForm, StoredLayout(T::Published.ClassName), T::Published);
    FForm->Show();
    FReference = FForm.get();
  }
  ~TFreshForm() { FReference = nullptr; }
  TFreshForm(const TFreshForm &) = delete;
  TFreshForm &operator=(const TFreshForm &) = delete;

private:
  T *&FReference;
  std::unique_ptr<T> FForm;
};
