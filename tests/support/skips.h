// A test this machine cannot host says why and is reported as skipped, never as passed; where CI
// is set it fails instead, as CI must run everything. make test lists the reasons in its summary.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace skips {

bool UnderCi();
// Adds "Suite.Test: why" to the file make test names in ZELVATORIM_SKIPS, if any.
void Record(const std::string &why);

} // namespace skips

// In a test's body, or in a fixture's SetUp: ends the test there.
#define SKIP_OR_FAIL_UNDER_CI(why)                                                                 \
  do {                                                                                             \
    const std::string skip_why = (why);                                                            \
    if (skips::UnderCi())                                                                          \
      FAIL() << "this machine cannot host the test, and CI is set: " << skip_why;                  \
    skips::Record(skip_why);                                                                       \
    GTEST_SKIP() << skip_why << " (set CI=1 to make this a failure)";                              \
  } while (false)
