// What this process writes to standard error while an object lives, for the tests that read the
// Internet layer's trace; standard error is given back when it ends.
#pragma once

#include <string>

class CapturedStderr {
public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr &) = delete;
  CapturedStderr &operator=(const CapturedStderr &) = delete;

  // Everything written so far.
  std::string Text() const;

private:
  int saved_ = -1;
  int file_ = -1;
};
