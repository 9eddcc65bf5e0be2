// The shipped programs' own non-throwing operator new (linked here as in those programs): what callers of the
// runtime library's form rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

TEST(NothrowNew, GivesDistinctBlocksEvenForNothingAndNullWhenMemoryIsShort) {
  char* first = new (std::nothrow) char[0];
  char* second = new (std::nothrow) char[0];
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  delete[] first;
  delete[] second;

  struct Block {
    int values[4];
  };
  Block* block = new (std::nothrow) Block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->values[3], 0);  // value-initialised by the new-expression
  delete block;

  // More than a 32-bit process can ever hold: null, no exception, no abort.
  // (Read through a volatile, so that the compiler does not refuse the constant outright.)
  volatile std::size_t hugeRequest = static_cast<std::size_t>(-1) - 64;
  const std::size_t huge = hugeRequest;
  EXPECT_EQ(operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(operator new[](huge, std::nothrow), nullptr);
}

}  // namespace
