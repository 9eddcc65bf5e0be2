#include "tools/thread_job_runner.h"

#include <atomic>
#include <new>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// One lock and two conditions: the helpers wait for a new batch, the caller for the helpers to finish it.
class Signal {
 public:
#ifdef _WIN32
  Signal() {
    InitializeSRWLock(&lock);
    InitializeConditionVariable(&work);
    InitializeConditionVariable(&done);
  }
  void enter() { AcquireSRWLockExclusive(&lock); }
  void leave() { ReleaseSRWLockExclusive(&lock); }
  // Must be called with the lock held: the wait releases it while asleep and holds it again on
  // return. It can also wake without a signal, so the condition is tested again in a loop.
  void waitForWork() { SleepConditionVariableSRW(&work, &lock, INFINITE, 0); }
  void waitUntilDone() { SleepConditionVariableSRW(&done, &lock, INFINITE, 0); }
  void wakeHelpers() { WakeAllConditionVariable(&work); }
  // Waking one thread is enough here because a single caller waits, whereas a batch needs the
  // whole crew awake.
  void wakeCaller() { WakeConditionVariable(&done); }

 private:
  SRWLOCK lock;
  CONDITION_VARIABLE work;
  CONDITION_VARIABLE done;
#else
  Signal() {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&work, nullptr);
    pthread_cond_init(&done, nullptr);
  }
  ~Signal() {
    pthread_cond_destroy(&done);
    pthread_cond_destroy(&work);
    pthread_mutex_destroy(&lock);
  }
  void enter() { pthread_mutex_lock(&lock); }
  void leave() { pthread_mutex_unlock(&lock); }
  void waitForWork() { pthread_cond_wait(&work, &lock); }
  void waitUntilDone() { pthread_cond_wait(&done, &lock); }
  void wakeHelpers() { pthread_cond_broadcast(&work); }
  void wakeCaller() { pthread_cond_signal(&done); }

 private:
  pthread_mutex_t lock;
  pthread_cond_t work;
  pthread_cond_t done;
#endif
};

#ifdef _WIN32
using ThreadHandle = HANDLE;
using ThreadMain = unsigned(__stdcall*)(void*);

bool launchThread(ThreadMain main, void* argument, ThreadHandle* handle) {
  uintptr_t started = _beginthreadex(nullptr, 0, main, argument, 0, nullptr);
  *handle = reinterpret_cast<HANDLE>(started);
  // _beginthreadex reports failure as 0. The handle it returns stays open until joinThread closes
  // it.
  return started != 0;
}

void joinThread(ThreadHandle handle) {
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}
#else
using ThreadHandle = pthread_t;
using ThreadMain = void* (*)(void*);

bool launchThread(ThreadMain main, void* argument, ThreadHandle* handle) {
  return pthread_create(handle, nullptr, main, argument) == 0;
}

void joinThread(ThreadHandle handle) { pthread_join(handle, nullptr); }
#endif

}  // namespace

class ThreadJobRunner::Crew {
 public:
  explicit Crew(int32_t helpers) : wanted(helpers) {}

  // Starts the helpers; false when not one could be started (the caller then runs every job itself).
  bool startThreads() {
    threads = new (std::nothrow) Thread[wanted];
    if (threads == nullptr) return false;
    for (int32_t h = 0; h < wanted; ++h) {
      threads[started].crew = this;
      threads[started].worker = started + 1;
      if (!launch(threads[started])) break;
      ++started;
    }
    return started > 0;
  }

  // Stops and joins the helpers.
  ~Crew() {
    signal.enter();
    stopping = true;
    signal.wakeHelpers();
    signal.leave();
    for (int32_t h = 0; h < started; ++h) join(threads[h]);
    delete[] threads;
  }

  void run(int32_t count, Job job, void* context) {
    start(count, job, context);
    work(0);
    waitForHelpers();
  }

  // The batch handed to the helpers, the caller not among them.
  void start(int32_t count, Job job, void* context) {
    signal.enter();
    batchJob = job;
    batchContext = context;
    batchCount = count;
    next.store(0, std::memory_order_relaxed);
    busy = started;
    ++generation;
    signal.wakeHelpers();
    signal.leave();
  }

  // Once the helpers are done, the caller runs what is left (jobs none of them was numbered low enough to take).
  void finish() {
    waitForHelpers();
    work(0);
  }

 private:
  struct Thread {
    Crew* crew = nullptr;
    int32_t worker = 0;
    ThreadHandle handle;
  };

  void work(int32_t worker) {
    for (;;) {
      // Each fetch_add yields a different index, so no job runs twice. Workers overshoot once
      // each: 3 jobs on 3 workers leave the counter at 6, hence the reset per batch. Relaxed order
      // suffices because the lock already passes the batch fields and the results between threads.
      int32_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= batchCount) return;
      batchJob(batchContext, index, worker);
    }
  }

  void waitForHelpers() {
    signal.enter();
    while (busy > 0) signal.waitUntilDone();
    signal.leave();
  }

  void helperLoop(int32_t worker) {
    // Starting from 0 lets a helper that first gets the lock after batch 1 was published see 1 !=
    // 0 and join in, rather than sleep through it.
    uint64_t seen = 0;
    signal.enter();
    for (;;) {
      while (!stopping && generation == seen) signal.waitForWork();
      if (stopping) break;
      seen = generation;
      signal.leave();
      // A batch of fewer jobs than workers runs on the workers numbered below its count.
      if (worker < batchCount) work(worker);
      signal.enter();
      // Idle helpers count down too, since run() set busy to the whole crew.
      if (--busy == 0) signal.wakeCaller();
    }
    signal.leave();
  }

#ifdef _WIN32
  static unsigned __stdcall threadMain(void* argument) {
    Thread& thread = *static_cast<Thread*>(argument);
    thread.crew->helperLoop(thread.worker);
    return 0;
  }
#else
  static void* threadMain(void* argument) {
    Thread& thread = *static_cast<Thread*>(argument);
    thread.crew->helperLoop(thread.worker);
    return nullptr;
  }
#endif
  static bool launch(Thread& thread) { return launchThread(&Crew::threadMain, &thread, &thread.handle); }
  static void join(Thread& thread) { joinThread(thread.handle); }

  int32_t wanted;
  int32_t started = 0;
  Thread* threads = nullptr;
  Signal signal;
  // The batch, set under the lock before the generation moves on; `next` hands out its jobs.
  Job batchJob = nullptr;
  void* batchContext = nullptr;
  int32_t batchCount = 0;
  std::atomic<int32_t> next{0};
  uint64_t generation = 0;
  int32_t busy = 0;  // helpers still working on the batch
  bool stopping = false;
};

ThreadJobRunner::ThreadJobRunner(int32_t threads) : threads(threads < 1 ? 1 : threads) {}

ThreadJobRunner::~ThreadJobRunner() { delete crew; }

bool ThreadJobRunner::haveCrew(int32_t count) {
  if (count > 1 && threads > 1 && crew == nullptr) {
    crew = new (std::nothrow) Crew(threads - 1);
    if (crew != nullptr && !crew->startThreads()) {
      delete crew;
      crew = nullptr;
      threads = 1;  // no thread could be started: the caller is the one worker from now on
    }
  }
  return crew != nullptr && count > 1;
}

void ThreadJobRunner::run(int32_t count, Job job, void* context) {
  if (haveCrew(count)) {
    crew->run(count, job, context);
  } else {
    JobRunner::run(count, job, context);  // in order, on this thread
  }
}

void ThreadJobRunner::start(int32_t count, Job job, void* context) {
  if (haveCrew(count)) {
    crew->start(count, job, context);
    batchStarted = true;
  } else {
    JobRunner::run(count, job, context);
  }
}

void ThreadJobRunner::finish() {
  if (!batchStarted) return;
  batchStarted = false;
  crew->finish();
}

int32_t ThreadJobRunner::processors(int32_t cap) {
  int32_t n = 1;
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    int32_t bits = 0;
    // Clears the lowest set bit per pass, so the passes count the processors: 1011 becomes 1010,
    // 1000, 0, giving 3.
    for (; process != 0; process &= process - 1) ++bits;
    if (bits > 0) n = bits;
  }
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) n = CPU_COUNT(&set);
#else
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) n = online > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(online);
#endif
  // The result is at least 1 whatever the cap: with n = 8, a cap of 4 gives 4 and a cap of 0 gives
  // 1.
  return n < cap ? n : cap < 1 ? 1 : cap;
}
