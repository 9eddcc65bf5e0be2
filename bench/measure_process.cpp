// measure_process: runs a command and prints its wall time and peak resident memory, for bench/run:
// "<seconds>\t<max RSS in KiB>\t<exit status>" on stderr-free stdout; the command's own output goes to /dev/null.
// With --io a fourth column gives the bytes the command read (its read calls' total, "rchar" of /proc; "-" where
// the system does not count them).
//
//   measure_process [--io] COMMAND [ARG]...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

// The bytes this process and its reaped children have read so far, or -1.
long long bytesRead() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long long rchar = -1;
  char line[128];
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "rchar: %lld", &rchar) == 1) break;
  }
  std::fclose(io);
  return rchar;
}

int main(int argc, char** argv) {
  const bool io = argc > 1 && std::strcmp(argv[1], "--io") == 0;
  if (io) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: measure_process [--io] COMMAND [ARG]...\n");
    return 2;
  }
  const long long readBefore = bytesRead();
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!io) {
    std::printf("%.4f\t%ld\t%d\n", seconds, usage.ru_maxrss, code);
    return 0;
  }
  // A reaped child's counts join its parent's.
  const long long readAfter = bytesRead();
  if (readBefore < 0 || readAfter < 0) {
    std::printf("%.4f\t%ld\t%d\t-\n", seconds, usage.ru_maxrss, code);
  } else {
    std::printf("%.4f\t%ld\t%d\t%lld\n", seconds, usage.ru_maxrss, code, readAfter - readBefore);
  }
  return 0;
}
