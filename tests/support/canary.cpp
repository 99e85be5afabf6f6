/*
 * Writes a file named passwd in its own temporary folder; inotify then reports any open or read of
 * it.
 */
#include "support/canary.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

Canary::Canary() {
  std::ofstream(Path()) << "root:x:0:0:root:/root:/bin/sh\n";
  // Watched only after writing, so this constructor's own open is not counted.
  watch_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ::inotify_add_watch(watch_.Get(), Path().c_str(), IN_OPEN | IN_ACCESS);
}

std::string Canary::Path() const {
  return (folder_.Path() / "passwd").string();
}

bool Canary::Touched() const {
  char events[4096];
  return ::read(watch_.Get(), events, sizeof events) > 0;
}
