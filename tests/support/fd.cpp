/*
 * Closes its descriptor when destroyed, unless Release gave it away.
 */
#include "support/fd.h"

#include <unistd.h>

#include <utility>

Fd::~Fd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Fd::Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd &Fd::operator=(Fd &&other) noexcept {
  // Swapping hands the old descriptor to other, which closes it.
  std::swap(fd_, other.fd_);
  return *this;
}

int Fd::Release() {
  return std::exchange(fd_, -1);
}
