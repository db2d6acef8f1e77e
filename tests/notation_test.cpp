#include <gtest/gtest.h>
TEST(Notation, Placeholder) {}
