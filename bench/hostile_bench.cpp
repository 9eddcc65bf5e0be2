// hostile_bench: loads the hostile archive shapes (deep "0200" nesting and "0300" parent chains, many members plain
// and carried by "MSTR", a "MSTR" body of one-byte blocks to as many sub-streams, a size field claiming 2 GB) the
// way the installer does, each in a fresh process, and prints one row per case: archive size, load time, time per
// thousand records, peak RSS of the process and its ratio to the archive, the load's result and the members found.
//
//   hostile_bench [SECONDS]     a case that runs longer than SECONDS (default 120) is stopped and shown as such
//   hostile_bench load FILE     (internal) one load, in the child process
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
#include "streams/memory_pipe.h"
#include "tests/support/hostile_archives.h"

namespace {

using hostile_archives::Bytes;

int loadChild(const char* path) {
  Bytes archive;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 3;
  uint8_t piece[65536];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) archive.insert(archive.end(), piece, piece + got);
  std::fclose(f);
  auto start = std::chrono::steady_clock::now();
  MemoryPipe* pipe = new MemoryPipe();
  pipe->appendInBlocks(archive.data(), static_cast<int32_t>(archive.size()));
  pipe->setComplete(true);
  Bytes().swap(archive);
  ChunkDocument* document = new ChunkDocument();
  int32_t status = document->open(pipe, Versions::V0300, Tags::InstallMagic);
  delete pipe;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long members = 0;
  for (Chunk* chunk = document->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) ++members;
  std::printf("%.3f %d %ld\n", seconds, status, members);
  std::fflush(stdout);
  // The tree is left to the process's end: its teardown is not part of the load.
  std::_Exit(0);
}

struct Case {
  const char* shape;
  FourCC version;
  Bytes (*make)(int32_t);
  int32_t count;
};

Bytes claims(int32_t count) { return hostile_archives::sizeClaims(count, 0x7FFFFFF0); }

// Runs one load in a fresh process (exec, so the generator's memory is not counted) and prints its row.
void run(const char* self, const Case& c, int seconds) {
  std::string scratch = "/tmp/hostile_bench_" + std::to_string(getpid());
  std::string path = scratch + ".arc";
  // The archive is made in a child of its own, so this process stays small: a forked child's peak RSS counts what
  // it inherited before its exec.
  pid_t maker = fork();
  if (maker == 0) {
    Bytes archive = hostile_archives::archiveOf(c.version, c.make(c.count), scratch + ".w");
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && !archive.empty() && std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    _exit(ok ? 0 : 1);
  }
  int made = 0;
  waitpid(maker, &made, 0);
  struct stat info = {};
  if (maker < 0 || !WIFEXITED(made) || WEXITSTATUS(made) != 0 || stat(path.c_str(), &info) != 0) {
    std::printf("%-26s %10d  (could not write the archive)\n", c.shape, c.count);
    std::remove(path.c_str());
    return;
  }
  size_t archiveBytes = static_cast<size_t>(info.st_size);

  int out[2];
  if (pipe(out) != 0) return;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    alarm(static_cast<unsigned>(seconds));
    execl(self, self, "load", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[128] = {};
  ssize_t n = read(out[0], line, sizeof line - 1);
  close(out[0]);
  int status = 0;
  struct rusage usage = {};
  wait4(child, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::remove(path.c_str());

  double rssMiB = usage.ru_maxrss / 1024.0;
  double ratio = usage.ru_maxrss * 1024.0 / static_cast<double>(archiveBytes);
  double loadSeconds = 0;
  int result = 0;
  long members = 0;
  if (n > 0 && std::sscanf(line, "%lf %d %ld", &loadSeconds, &result, &members) == 3) {
    std::printf("%-26s %10d %12zu %9.3f s %9.2f ms %10.1f MiB %8.1f x %4d %9ld\n", c.shape, c.count, archiveBytes,
                loadSeconds, loadSeconds * 1e3 * 1000.0 / c.count, rssMiB, ratio, result, members);
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    std::printf("%-26s %10d %12zu  stopped after %d s (not finished), %.1f MiB RSS\n", c.shape, c.count, archiveBytes,
                seconds, rssMiB);
  } else if (WIFSIGNALED(status)) {
    std::printf("%-26s %10d %12zu  killed by signal %d (%s) after %.2f s, %.1f MiB RSS\n", c.shape, c.count,
                archiveBytes, WTERMSIG(status), strsignal(WTERMSIG(status)), wall, rssMiB);
  } else {
    std::printf("%-26s %10d %12zu  exit status %d after %.2f s\n", c.shape, c.count, archiveBytes,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "load") return loadChild(argv[2]);
  int seconds = argc >= 2 ? std::atoi(argv[1]) : 120;
  if (seconds <= 0) seconds = 120;
  const Case cases[] = {
      {"0200 nested sections", Versions::V0200, hostile_archives::nestedSections, 100000},
      {"0200 nested sections", Versions::V0200, hostile_archives::nestedSections, 1000000},
      {"0300 parent chain", Versions::V0300, hostile_archives::parentChain, 100000},
      {"0300 parent chain", Versions::V0300, hostile_archives::parentChain, 1000000},
      {"0300 members", Versions::V0300, hostile_archives::flatMembers, 10000},
      {"0300 members", Versions::V0300, hostile_archives::flatMembers, 100000},
      {"0300 members", Versions::V0300, hostile_archives::flatMembers, 1000000},
      {"MSTR members", Versions::V0300, hostile_archives::multiStreamMembers, 10000},
      {"MSTR members", Versions::V0300, hostile_archives::multiStreamMembers, 100000},
      {"MSTR members", Versions::V0300, hostile_archives::multiStreamMembers, 1000000},
      {"MSTR one-byte sub-streams", Versions::V0300, hostile_archives::multiStreamOneByteBlocks, 100000},
      {"MSTR one-byte sub-streams", Versions::V0300, hostile_archives::multiStreamOneByteBlocks, 1000000},
      {"members claiming 2 GB", Versions::V0300, claims, 1},
      {"members claiming 2 GB", Versions::V0300, claims, 100},
  };
  std::printf("%-26s %10s %12s %11s %12s %14s %10s %4s %9s\n", "shape", "count", "archive B", "load", "per 1000",
              "peak RSS", "/archive", "res", "top-level");
  for (const Case& c : cases) run(argv[0], c, seconds);
  return 0;
}
