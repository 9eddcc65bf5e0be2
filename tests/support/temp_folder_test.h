// A GoogleTest fixture whose tests work in a folder of their own: `work`, made fresh before each test below /tmp
// and removed with everything in it afterwards (a failure when it cannot be). `Base` is testing::Test or a
// parameterised base such as testing::TestWithParam<int>. POSIX (the host tools' tests).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace testsupport {

template <typename Base = testing::Test>
class TempFolderTest : public Base {
 protected:
  // `label` names the folder ("/tmp/<label>.XXXXXX"), so a folder left by a crash tells whose it is.
  explicit TempFolderTest(const char* label) : label(label) {}

  void SetUp() override {
    work = makeTempFolder(label);
    ASSERT_FALSE(work.empty()) << "could not make a folder for " << label;
  }
  void TearDown() override {
    if (!work.empty() && !removeTree(work)) ADD_FAILURE() << "could not remove " << work;
  }

  std::string work;

 private:
  const char* label;
};

}  // namespace testsupport
