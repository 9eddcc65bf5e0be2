// JobRunner: runs a batch of independent jobs and returns once every one has run. This base runs them in order on
// the calling thread; a program that wants them spread over threads installs its own runner as the process's
// default (the archive tool's is tools/thread_job_runner.h). The library itself starts no threads.
// The default is set once, before any work uses it; a runner is used by one caller at a time.
#pragma once

#include <cstdint>

class JobRunner {
 public:
  // job(context, index, worker) for every index in [0, count): `worker`, below both workers() and count, names the
  // one running it, so that each worker can keep state of its own; no two jobs of one worker run at once.
  using Job = void (*)(void* context, int32_t index, int32_t worker);

  virtual ~JobRunner() = default;
  // How many jobs may run at once.
  virtual int32_t workers() const { return 1; }
  virtual void run(int32_t count, Job job, void* context);

  // A batch that runs while the caller goes on: start() hands its jobs out and returns, finish() returns once every
  // one has run. At most one started batch at a time, finished before the next run() or start(). This base runs the
  // batch inside start().
  virtual void start(int32_t count, Job job, void* context) { run(count, job, context); }
  virtual void finish() {}

  // The runner the encoders use: the calling thread's until setDefault names another (null restores that one).
  static JobRunner& standard();
  static void setDefault(JobRunner* runner);
};
