/*
 * Runs jobs serially as worker 0 and holds the process-wide default runner.
 */
#include "streams/job_runner.h"

namespace {

JobRunner serialRunner;
// Borrowed, never deleted here: the runner must outlive its use.
JobRunner* installed = nullptr;

}  // namespace

void JobRunner::run(int32_t count, Job job, void* context) {
  for (int32_t k = 0; k < count; ++k) job(context, k, 0);
}

JobRunner& JobRunner::standard() { return installed != nullptr ? *installed : serialRunner; }

void JobRunner::setDefault(JobRunner* runner) { installed = runner; }
