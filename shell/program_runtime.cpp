// Two runtime services of the installer program, in the forms that its release build links instead of the runtime
// library's (the release link options route the calls here). They behave as the library's do for every call the
// program makes; what they avoid is what the library's forms drag in with them.
//
// - Non-throwing operator new: the library's wraps the throwing one in a handler, which links the whole exception
//   machinery into a program that never throws. These return null on failure, as the library's do when no
//   new-handler is installed (the program installs none); the library's operator delete releases with free().
// - nanosleep (the memory pipe's poll pause): the thread library's form links all of that library. This one sleeps
//   the same whole milliseconds, the request rounded up, and refuses a malformed request the same way.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

extern "C" int __wrap_nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (request == nullptr || request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  uint64_t milliseconds = static_cast<uint64_t>(request->tv_sec) * 1000u +
                          (static_cast<uint64_t>(request->tv_nsec) + 999999u) / 1000000u;
  while (milliseconds > 0) {
    const DWORD step = milliseconds < 0x7FFFFFFFu ? static_cast<DWORD>(milliseconds) : 0x7FFFFFFFu;
    Sleep(step);
    milliseconds -= step;
  }
  if (remaining != nullptr) {
    remaining->tv_sec = 0;
    remaining->tv_nsec = 0;
  }
  return 0;
}
