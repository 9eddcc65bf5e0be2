// The installer's own forms of the non-throwing operator new and of nanosleep (linked here as in the release build,
// nanosleep routed to them): what callers of the runtime library's forms rely on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>
#include <thread>

extern "C" int __wrap_nanosleep(const struct timespec* request, struct timespec* remaining);

namespace {

double millisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct SleepCase {
  const char* label;
  int64_t seconds;
  long nanoseconds;
  bool valid;
  double leastMilliseconds;  // what a valid request sleeps at least (whole milliseconds, rounded up)
};

class NanosleepTest : public testing::TestWithParam<SleepCase> {};

TEST_P(NanosleepTest, SleepsTheRequestRoundedUpOrRefusesIt) {
  const SleepCase& c = GetParam();
  struct timespec request = {static_cast<time_t>(c.seconds), c.nanoseconds};
  struct timespec remaining = {7, 7};
  errno = 0;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  const int result = __wrap_nanosleep(&request, &remaining);
  const double slept = millisecondsSince(start);
  if (c.valid) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(remaining.tv_sec, 0);
    EXPECT_EQ(remaining.tv_nsec, 0);
    // A tenth off for the wake-up of the system's timer.
    EXPECT_GE(slept, 0.9 * c.leastMilliseconds);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(remaining.tv_sec, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, NanosleepTest,
                         testing::Values(SleepCase{"zero", 0, 0, true, 0.0},
                                         SleepCase{"one_nanosecond", 0, 1, true, 1.0},
                                         SleepCase{"poll_pause", 0, 64000000L, true, 64.0},
                                         SleepCase{"seconds_and_part", 1, 500000L, true, 1001.0},
                                         SleepCase{"negative_nanoseconds", 0, -1, false, 0.0},
                                         SleepCase{"a_whole_second_of_nanoseconds", 0, 1000000000L, false, 0.0},
                                         SleepCase{"negative_seconds", -1, 0, false, 0.0}),
                         [](const testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.label); });

TEST(NanosleepRouting, ThePipesPollPauseComesHere) {
  // sleep_for calls nanosleep, which the link routes to the program's form: a 64 ms pause lasts 64 ms.
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  std::this_thread::sleep_for(std::chrono::milliseconds(64));
  EXPECT_GE(millisecondsSince(start), 0.9 * 64.0);
}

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
