// Runs one program to its end and writes its exit status, as decimal text, into a file:
//   desktop_launcher.exe STATUS_FILE PROGRAM [ARGUMENTS...]
// The GUI tests are started through it inside a Wine virtual desktop of their own ("explorer /desktop=..."), which
// runs the program it is given but does not pass its exit status on. PROGRAM and its arguments reach the program
// exactly as they stand on this command line; the program inherits this process's standard handles and desktop.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>

namespace {

// The command line after its first `count` arguments (split as CommandLineToArgvW does for plain arguments and
// quoted ones without embedded quotes, which is all the test runner passes).
const wchar_t* skipArguments(const wchar_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: desktop_launcher STATUS_FILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const wchar_t* rest = skipArguments(GetCommandLineW(), 2);
  const size_t length = wcslen(rest);
  wchar_t* command = new (std::nothrow) wchar_t[length + 1];
  if (command == nullptr) return 2;
  wcscpy(command, rest);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    fprintf(stderr, "desktop_launcher: cannot start %s (error %lu)\n", argv[2], GetLastError());
    delete[] command;
    return 2;
  }
  delete[] command;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  FILE* record = fopen(argv[1], "wb");
  if (record == nullptr) return 2;
  fprintf(record, "%lu\n", static_cast<unsigned long>(status));
  return fclose(record) == 0 ? 0 : 2;
}
