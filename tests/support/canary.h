// A file of our own that tells whether anything opened or read it.
#pragma once

#include "support/fd.h"
#include "support/temp_folder.h"

#include <string>

class Canary {
public:
  Canary();

  std::string Path() const;
  bool Touched() const;

private:
  TempFolder folder_{"canary"};
  Fd watch_;
};
