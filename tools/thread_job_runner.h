// ThreadJobRunner: a JobRunner that runs each batch on up to `threads` threads, the caller's among them (a started
// batch on the others). The threads are started by the first work that needs them and wait for more until the
// runner is destroyed. Jobs are handed out one at a time in index order, so a faster worker takes more of them;
// threads that cannot be started leave their share to the others. Used by one caller at a time (the archive tool's
// encoders and checked members, through JobRunner::setDefault).
#pragma once

#include <cstdint>

#include "streams/job_runner.h"

class ThreadJobRunner : public JobRunner {
 public:
  // `threads` below 1 counts as 1.
  explicit ThreadJobRunner(int32_t threads);
  ~ThreadJobRunner() override;
  ThreadJobRunner(const ThreadJobRunner&) = delete;
  ThreadJobRunner& operator=(const ThreadJobRunner&) = delete;

  int32_t workers() const override { return threads; }
  void run(int32_t count, Job job, void* context) override;
  // A started batch runs on the waiting threads only; finish() runs what none of them could take (a batch of fewer
  // jobs than threads). A batch of one job runs inside start().
  void start(int32_t count, Job job, void* context) override;
  void finish() override;

  // The processors this process may run on (1 when that cannot be told), at most `cap`.
  static int32_t processors(int32_t cap);

 private:
  class Crew;

  // Whether a batch of `count` jobs goes to the crew, starting it when it is not there yet.
  bool haveCrew(int32_t count);

  int32_t threads;
  Crew* crew = nullptr;  // the waiting threads, made by the first batch of more than one job
  bool batchStarted = false;  // a started batch not yet finished
};
