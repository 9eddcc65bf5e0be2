#include "tools/thread_job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "streams/lz_stream_encoder.h"
#include "tests/support/test_lz_bits.h"

namespace {

struct Tally {
  std::vector<std::atomic<int32_t>> runs;
  std::atomic<int32_t> badWorker{0};
  int32_t workers;  // the worker numbers allowed: below this
  explicit Tally(int32_t count, int32_t workers) : runs(static_cast<size_t>(count)), workers(workers) {}
};

void countRun(void* context, int32_t index, int32_t worker) {
  Tally& tally = *static_cast<Tally*>(context);
  tally.runs[static_cast<size_t>(index)].fetch_add(1);
  if (worker < 0 || worker >= tally.workers) tally.badWorker.fetch_add(1);
}

TEST(ThreadJobRunnerTest, RunsEveryJobOnceOnWorkersInRange) {
  // One runner takes batches of every size in turn: its threads, once started, wait between batches, and a small
  // batch after a large one must still use only the workers numbered below its count.
  for (int32_t threads : {0, 1, 4, 16}) {
    ThreadJobRunner runner(threads);
    ASSERT_GE(runner.workers(), 1);
    for (int32_t count : {5, 0, 1000, 1, 3, 2, 64, 2, 7}) {
      Tally tally(count, count < runner.workers() ? count : runner.workers());
      runner.run(count, countRun, &tally);
      for (int32_t k = 0; k < count; ++k) {
        EXPECT_EQ(tally.runs[static_cast<size_t>(k)].load(), 1) << threads << " threads, job " << k << " of " << count;
      }
      EXPECT_EQ(tally.badWorker.load(), 0) << threads << " threads, " << count << " jobs";
    }
  }
}

// A started batch runs on the runner's other threads while the caller goes on: its jobs find the caller's flag set
// after start() returned (a job run inside start() would wait for it in vain and report so). finish() leaves every
// job run once, on workers in range, small batches included; batches started and run take turns on one runner.
struct Started {
  Tally tally;
  std::atomic<bool> callerWentOn{false};
  std::atomic<int32_t> ranBeforeCallerWentOn{0};
  Started(int32_t count, int32_t workers) : tally(count, workers) {}
};

void runAfterCaller(void* context, int32_t index, int32_t worker) {
  Started& started = *static_cast<Started*>(context);
  // Up to 10 s for the caller to set the flag, by the clock (under Wine a short sleep may return at once); a job run
  // inside start() never sees it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started.callerWentOn.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!started.callerWentOn.load()) started.ranBeforeCallerWentOn.fetch_add(1);
  countRun(&started.tally, index, worker);
}

TEST(ThreadJobRunnerTest, StartedBatchesRunWhileTheCallerGoesOn) {
  ThreadJobRunner runner(4);
  for (int32_t count : {2, 3, 9, 100, 2}) {
    Started started(count, count < runner.workers() ? count : runner.workers());
    runner.start(count, runAfterCaller, &started);
    started.callerWentOn.store(true);
    runner.finish();
    for (int32_t k = 0; k < count; ++k) {
      EXPECT_EQ(started.tally.runs[static_cast<size_t>(k)].load(), 1) << "job " << k << " of " << count;
    }
    EXPECT_EQ(started.tally.badWorker.load(), 0) << count << " jobs";
    EXPECT_EQ(started.ranBeforeCallerWentOn.load(), 0) << count << " jobs";
    // A batch run between started ones uses the same threads.
    Tally tally(50, runner.workers());
    runner.run(50, countRun, &tally);
    for (int32_t k = 0; k < 50; ++k) EXPECT_EQ(tally.runs[static_cast<size_t>(k)].load(), 1);
  }
  // One job, and a runner of one thread: the batch runs inside start(), and finish() has nothing to wait for.
  ThreadJobRunner single(1);
  for (ThreadJobRunner* r : {&runner, &single}) {
    Tally tally(r == &single ? 3 : 1, 1);
    r->start(r == &single ? 3 : 1, countRun, &tally);
    for (auto& runs : tally.runs) EXPECT_EQ(runs.load(), 1);
    r->finish();
    EXPECT_EQ(tally.badWorker.load(), 0);
  }
}

TEST(ThreadJobRunnerTest, ProcessorsStayWithinTheCap) {
  EXPECT_GE(ThreadJobRunner::processors(8), 1);
  EXPECT_LE(ThreadJobRunner::processors(8), 8);
  EXPECT_EQ(ThreadJobRunner::processors(1), 1);
  EXPECT_EQ(ThreadJobRunner::processors(0), 1);
}

// The encoders on real threads write the bits the calling thread alone writes, whole and streamed.
TEST(ThreadJobRunnerTest, EncodersWriteTheSameBitsOnThreads) {
  std::mt19937 random(11);
  std::vector<uint8_t> data((3u << 20) + 333);  // several batches of six workers
  for (size_t i = 0; i < data.size(); ++i) {
    uint32_t kind = random() % 4;
    data[i] = kind == 0               ? static_cast<uint8_t>(random())
              : kind == 1 && i > 3000 ? data[i - 3000 + random() % 5]
              : i > 40                ? data[i - 1 - random() % 40]
                                      : 0;
  }
  // Short inputs after a long one: batches of three jobs on a runner whose threads have all worked before.
  test_lz::BitWriter shortAlone;
  ASSERT_TRUE(LzStreamEncoder::encode(data.data(), 70000, LzMode::Fast, kLzOptimalBlock, shortAlone));
  ThreadJobRunner shared(6);
  JobRunner::setDefault(&shared);
  test_lz::BitWriter warmUp;
  bool warmed = LzStreamEncoder::encode(data.data(), data.size(), LzMode::Fast, kLzOptimalBlock, warmUp);
  int32_t differing = 0;
  for (int round = 0; round < 20; ++round) {
    test_lz::BitWriter threaded;
    if (!LzStreamEncoder::encode(data.data(), 70000, LzMode::Fast, kLzOptimalBlock, threaded) ||
        !(threaded.bytes == shortAlone.bytes)) {
      ++differing;
    }
  }
  JobRunner::setDefault(nullptr);
  ASSERT_TRUE(warmed);
  EXPECT_EQ(differing, 0) << "short inputs that failed or packed differently, of 20";
  // The fast mode, whose blocks the runner's workers parse (the optimal mode keeps to the calling thread), for a
  // whole input and one fed in pieces.
  test_lz::BitWriter alone;
  ASSERT_TRUE(LzStreamEncoder::encode(data.data(), data.size(), LzMode::Fast, kLzOptimalBlock, alone));
  ThreadJobRunner runner(6);
  JobRunner::setDefault(&runner);
  test_lz::BitWriter whole;
  bool wholeOk = LzStreamEncoder::encode(data.data(), data.size(), LzMode::Fast, kLzOptimalBlock, whole);
  test_lz::BitWriter pieces;
  bool piecesOk = true;
  {
    LzStreamEncoder encoder(LzMode::Fast, pieces);
    for (size_t at = 0; at < data.size(); at += 100000) {
      size_t piece = data.size() - at < 100000 ? data.size() - at : 100000;
      piecesOk = encoder.feed(data.data() + at, piece) && piecesOk;
    }
    piecesOk = encoder.finish() && piecesOk;
  }
  JobRunner::setDefault(nullptr);
  ASSERT_TRUE(wholeOk);
  ASSERT_TRUE(piecesOk);
  EXPECT_TRUE(whole.bytes == alone.bytes) << "whole input";
  EXPECT_TRUE(pieces.bytes == alone.bytes) << "streamed";
}

}  // namespace
