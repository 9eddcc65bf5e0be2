// ThreadJobRunner: a JobRunner that runs each batch on up to `threads` threads, the caller's among them. The other
// threads are started by the first batch that has work for them and wait between batches until the runner is
// destroyed. Jobs are handed out one at a time in index order, so a faster worker takes more of them; threads that
// cannot be started leave their share to the others. Used by one caller at a time (the archive tool's encoders,
// through JobRunner::setDefault).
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

  // The processors this process may run on (1 when that cannot be told), at most `cap`.
  static int32_t processors(int32_t cap);

 private:
  class Crew;

  int32_t threads;
  Crew* crew = nullptr;  // the waiting threads, made by the first batch of more than one job
};
