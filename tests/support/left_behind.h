// What a probe could leave behind in this process: taken before a case and compared after it.
#pragma once

#include <set>
#include <string>

struct Traces {
  Traces(); // taken now

  int threads;
  int descriptors;
  long residentKiB;
  std::set<std::string> files; // under the test program's private folder (support/isolation.h)
};

// The threads of this process, once the count is down to `expected` or a second has passed: Linux
// may still list a thread for a moment after pthread_join has returned.
int SettledThreads(int expected);
