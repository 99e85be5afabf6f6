// The program's main window as the window tests make it, and what they saw of a message box:
// the same on every backend.
#pragma once

#include <vcl.h>

#include <string>

// The program's main window, made once per test process from its stored layout, and shown.
template <class T> void ShowMainForm(T *&form) {
  if (!form) {
    Application->CreateForm(form);
    form->Show();
  }
}

struct ShownBox {
  std::string title, text;
  bool hourglass; // the wait cursor was up over the box, and over the window it disabled
  bool hasIcon;   // the box shows an icon
  int buttons;    // how many buttons it offers
  bool centred;   // on its screen
};
