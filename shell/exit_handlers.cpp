#include "shell/exit_handlers.h"

#include <cstdlib>

namespace {

// More than the standard's 32: the binaries register one handler for their static destructors and one for each
// function-local static object with a destructor.
constexpr int kMostHandlers = 64;
void (*handlers[kMostHandlers])();
int handlerCount = 0;

}  // namespace

// The C library's atexit, for these binaries: non-zero when the table is full (the handler then never runs).
extern "C" int atexit(void (*handler)()) {
  if (handler == nullptr || handlerCount == kMostHandlers) return -1;
  handlers[handlerCount++] = handler;
  return 0;
}

void runExitHandlers() {
  while (handlerCount > 0) handlers[--handlerCount]();
}
