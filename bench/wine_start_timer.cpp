// wine_start_timer: how long a program takes from CreateProcess to a visible top-level window of its own with a
// given caption; then the window is sent IDCANCEL (the selection dialog's "cancel", the empty program's close) and
// the program is waited for. Built with the cross compiler by bench/run and run under Wine, so Wine's start-up of
// the program is inside the figure and the wineserver's own start-up is not.
//
//   wine_start_timer RUNS CAPTION PROGRAM [CAPTION PROGRAM]...
//
// The programs take turns, RUNS rounds; one line per program: "<program>\t<best ms>\t<median ms>\t<runs>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Search {
  const char* caption;
  DWORD processId;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM context) {
  Search* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  if (lstrcmpiA(text, search->caption) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

// Milliseconds to the window, or a negative value when the program did not get there within 30 s.
double timeOne(const char* program, const char* caption) {
  char commandLine[MAX_PATH + 3];
  int written = snprintf(commandLine, sizeof commandLine, "\"%s\"", program);
  if (written < 0 || written >= static_cast<int>(sizeof commandLine)) return -1;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    fprintf(stderr, "%s: cannot start (error %lu)\n", program, GetLastError());
    return -1;
  }
  Search search = {caption, process.dwProcessId, nullptr};
  double elapsed = -1;
  for (;;) {
    EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&search));
    QueryPerformanceCounter(&now);
    double ms = 1000.0 * (now.QuadPart - start.QuadPart) / frequency.QuadPart;
    if (search.found != nullptr) {
      elapsed = ms;
      break;
    }
    if (ms > 30000 || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  if (search.found != nullptr) PostMessageA(search.found, WM_COMMAND, IDCANCEL, 0);
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (elapsed < 0) fprintf(stderr, "%s: no window \"%s\"\n", program, caption);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    fprintf(stderr, "usage: wine_start_timer RUNS CAPTION PROGRAM [CAPTION PROGRAM]...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1) runs = 1;
  int programs = (argc - 2) / 2;
  std::vector<std::vector<double>> times(programs);
  for (int round = 0; round < runs; ++round) {
    for (int p = 0; p < programs; ++p) {
      double ms = timeOne(argv[3 + 2 * p], argv[2 + 2 * p]);
      if (ms < 0) return 1;
      times[p].push_back(ms);
    }
  }
  for (int p = 0; p < programs; ++p) {
    std::vector<double>& t = times[p];
    std::sort(t.begin(), t.end());
    printf("%s\t%.1f\t%.1f\t%d\n", argv[3 + 2 * p], t.front(), t[t.size() / 2], runs);
  }
  return 0;
}
