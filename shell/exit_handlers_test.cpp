#include "shell/exit_handlers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The order the handlers ran in, by their numbers.
std::vector<int>& ran() {
  static std::vector<int>* order = new std::vector<int>;
  return *order;
}

void first() { ran().push_back(1); }
void second() { ran().push_back(2); }
void late() { ran().push_back(4); }
void third() {
  ran().push_back(3);
  // As a destructor that meets a function-local static for the first time: its handler runs next.
  registerExitHandler(&late);
}
void counted() { ran().push_back(0); }

// The handlers run latest first, one registered while they run among them, each once; a full table refuses more
// and still runs every handler it took.
TEST(ExitHandlers, RunLatestFirstEachOnce) {
  runExitHandlers();  // whatever the test program's start registered
  ran().clear();
  ASSERT_EQ(registerExitHandler(&first), 0);
  ASSERT_EQ(registerExitHandler(&second), 0);
  ASSERT_EQ(registerExitHandler(&third), 0);
  runExitHandlers();
  EXPECT_EQ(ran(), (std::vector<int>{3, 4, 2, 1}));
  runExitHandlers();
  EXPECT_EQ(ran().size(), 4u);

  ran().clear();
  int refused = 0;
  for (int i = 0; i < 70; ++i) refused += registerExitHandler(&counted) != 0 ? 1 : 0;
  EXPECT_EQ(refused, 6);
  EXPECT_NE(registerExitHandler(nullptr), 0);
  runExitHandlers();
  EXPECT_EQ(ran().size(), 64u);
}

}  // namespace
