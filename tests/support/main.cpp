// The main of every test program without windows.
#include "support/isolation.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  isolation::Register();
  return RUN_ALL_TESTS();
}
