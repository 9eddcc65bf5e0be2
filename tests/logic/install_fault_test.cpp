// Every call that changes the machine, failing in turn: each run (the Netscape install and the Internet Explorer
// install, on a fresh machine and over an earlier install, and the uninstall) is made once per call number N of each
// kind of call it makes, with call N failing, on a machine of its own. After each such run:
// - it reports success only when it left the machine as a run without the fault does; otherwise the user has seen
//   its warning or error box;
// - every file and key it opened is closed again;
// - the uninstall script names nothing but the paths an install writes there;
// and a second run without the fault succeeds and leaves the machine as a run without the fault does, and (for the
// Netscape runs) the uninstall afterwards leaves nothing of ours but the uninstaller itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "payload/uninstaller/uninstaller.h"
#include "tests/support/install_machine.h"

namespace {

using Call = MemoryPlatform::Call;
using Failure = MemoryPlatform::Failure;

enum class Run { NetscapeFresh, NetscapeOver, IEFresh, IEOver, Uninstall };

const char* runName(Run run) {
  switch (run) {
    case Run::NetscapeFresh:
      return "NetscapeFresh";
    case Run::NetscapeOver:
      return "NetscapeOver";
    case Run::IEFresh:
      return "IEFresh";
    case Run::IEOver:
      return "IEOver";
    case Run::Uninstall:
      return "Uninstall";
  }
  return "?";
}

bool isNetscape(Run run) { return run == Run::NetscapeFresh || run == Run::NetscapeOver; }

// The machine as the run finds it.
void prepare(InstallMachine& machine, Run run) {
  if (run == Run::NetscapeOver || run == Run::Uninstall) {
    ASSERT_TRUE(machine.installNetscape());
  }
  if (run == Run::IEOver) {
    ASSERT_TRUE(machine.installIE());
  }
  machine.platform.boxes.clear();
  machine.platform.resetCounts();
}

// The run itself; true when it told the user it succeeded (no warning or error box; the uninstaller's "removed").
bool perform(InstallMachine& machine, Run run) {
  switch (run) {
    case Run::NetscapeFresh:
    case Run::NetscapeOver:
      return machine.installNetscape();
    case Run::IEFresh:
    case Run::IEOver:
      return machine.installIE();
    case Run::Uninstall:
      return machine.uninstall() == Uninstaller::kRemoved;
  }
  return false;
}

// Whether the user was warned: a box with the exclamation (or warning) icon.
bool warned(const MemoryPlatform& platform) {
  for (const MemoryPlatform::Box& box : platform.boxes) {
    if ((box.style & 0xF0u) == MB_ICONEXCLAMATION) return true;
  }
  return false;
}

struct FaultCase {
  Run run;
  Call call;
  Failure how;
};

std::string caseName(const FaultCase& c) {
  const char* how = c.how == Failure::ShortWrite ? "Short" : c.how == Failure::DiskFull ? "DiskFull" : "";
  return std::string(runName(c.run)) + "_" + MemoryPlatform::callName(c.call) + how;
}

// What `actual` holds beyond `expected` ("+ ") and lacks of it ("- "); empty when they are the same.
std::string difference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::string text;
  for (const std::string& line : actual) {
    if (std::find(expected.begin(), expected.end(), line) == expected.end()) text += "+ " + line + "\n";
  }
  for (const std::string& line : expected) {
    if (std::find(actual.begin(), actual.end(), line) == actual.end()) text += "- " + line + "\n";
  }
  return text;
}

int faultPoints = 0;

class InstallFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InstallFaultTest, EveryCallOfTheKindFailingInTurn) {
  const FaultCase& c = GetParam();

  // Without a fault: the machine before any install, what the run leaves, and how many calls of the kind it makes.
  std::vector<std::string> before;
  std::vector<std::string> expected;
  int count = 0;
  {
    InstallMachine machine;
    before = machine.picture();
    prepare(machine, c.run);
    ASSERT_TRUE(perform(machine, c.run)) << "a run without a fault succeeds";
    expected = machine.picture();
    count = machine.platform.calls(c.call);
  }

  for (int n = 1; n <= count; ++n) {
    SCOPED_TRACE(caseName(c) + ", call " + std::to_string(n) + " of " + std::to_string(count));
    ++faultPoints;
    InstallMachine machine;
    prepare(machine, c.run);
    machine.platform.failCall(c.call, n, c.how);
    const bool succeeded = perform(machine, c.run);
    ASSERT_TRUE(machine.platform.faultStruck());

    if (succeeded) {
      EXPECT_EQ(difference(expected, machine.picture()), "") << "reported success, but the machine is not as it should be";
      EXPECT_FALSE(warned(machine.platform));
    } else {
      EXPECT_TRUE(warned(machine.platform)) << "failed without telling the user";
    }
    EXPECT_EQ(machine.platform.openFiles(), 0u);
    EXPECT_EQ(machine.platform.openKeys(), 0u);
    if (isNetscape(c.run)) {
      for (const std::string& entry : machine.scriptEntries()) {
        const std::vector<std::string> possible = machine.possibleScriptEntries();
        EXPECT_NE(std::find(possible.begin(), possible.end(), entry), possible.end()) << entry;
      }
    }

    // An uninstall that succeeded has nothing left to do.
    if (c.run == Run::Uninstall && succeeded) continue;
    machine.platform.clearFault();
    machine.platform.boxes.clear();
    EXPECT_TRUE(perform(machine, c.run)) << "the run again, without the fault";
    EXPECT_FALSE(warned(machine.platform));
    EXPECT_EQ(difference(expected, machine.picture()), "") << "the run again leaves the machine as a run without a fault";
    if (isNetscape(c.run)) {
      EXPECT_EQ(machine.uninstall(), Uninstaller::kRemoved);
      EXPECT_EQ(difference(machine.afterUninstall(before), machine.picture()), "")
          << "the uninstall after it leaves nothing of ours";
    }
  }
}

std::vector<FaultCase> allCases() {
  const Run runs[] = {Run::NetscapeFresh, Run::NetscapeOver, Run::IEFresh, Run::IEOver, Run::Uninstall};
  std::vector<FaultCase> cases;
  for (Run run : runs) {
    for (int kind = 0; kind < MemoryPlatform::kCallKinds; ++kind) {
      const Call call = static_cast<Call>(kind);
      if (call == Call::WriteFile) {
        cases.push_back({run, call, Failure::ShortWrite});
        cases.push_back({run, call, Failure::DiskFull});
      } else {
        cases.push_back({run, call, Failure::Refused});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, InstallFaultTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return caseName(info.param); });

// The number of fault points, for the record.
class FaultCount : public ::testing::Environment {
 public:
  void TearDown() override { std::cout << "fault points covered: " << faultPoints << std::endl; }
};
const ::testing::Environment* const kFaultCount = ::testing::AddGlobalTestEnvironment(new FaultCount);

}  // namespace
