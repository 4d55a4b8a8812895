#include <gtest/gtest.h>
#include "harness.h"
TEST(Z80, Placeholder) {}
