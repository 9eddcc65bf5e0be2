#include "shell/exit_handlers.h"

#include <windows.h>

namespace {

// More than the standard's 32: the binaries register one handler for their static destructors and one for each
// function-local static object with a destructor. A slot is taken atomically, so that statics first met on two
// threads at once both get one.
constexpr LONG kMostHandlers = 64;
void (*volatile handlers[kMostHandlers])();
volatile LONG slotsTaken = 0;

}  // namespace

int registerExitHandler(void (*handler)()) {
  if (handler == nullptr) return -1;
  const LONG slot = InterlockedIncrement(&slotsTaken) - 1;
  if (slot >= kMostHandlers) return -1;
  handlers[slot] = handler;
  return 0;
}

void runExitHandlers() {
  // Latest first, one at a time off the top, so that a handler registered while they run (a static first met by a
  // destructor) runs next.
  for (;;) {
    const LONG taken = slotsTaken;
    if (taken <= 0) return;
    if (InterlockedCompareExchange(&slotsTaken, taken - 1, taken) != taken) continue;
    if (taken > kMostHandlers) continue;
    void (*handler)() = handlers[taken - 1];
    handlers[taken - 1] = nullptr;
    if (handler != nullptr) handler();
  }
}
