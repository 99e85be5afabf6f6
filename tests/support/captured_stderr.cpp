/*
 * Points descriptor 2 at an unlinked temporary file, reads it back, and restores the saved
 * descriptor when destroyed.
 */
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

CapturedStderr::CapturedStderr() {
  // Flushed so that text buffered before the capture reaches the old standard error.
  static_cast<void>(std::fflush(stderr)); // nothing to be done if it fails
  const char *folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/stderr-XXXXXX";
  file_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (file_ < 0) {
    throw std::runtime_error("no file to capture standard error in");
  }
  ::unlink(path.c_str());
  // Kept so the destructor can point descriptor 2 back at the original.
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

CapturedStderr::~CapturedStderr() {
  // Flushed before restoring, so captured text still buffered lands in the file.
  static_cast<void>(std::fflush(stderr));
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string CapturedStderr::Text() const {
  static_cast<void>(std::fflush(stderr));
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread keeps the offset that descriptor 2 shares with file_, so later writes still append at
    // the end.
    const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}
