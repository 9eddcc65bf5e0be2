// Stands in for regsvr32.exe in the installer's tests: appends the arguments it received, as split by the C runtime
// and by CommandLineToArgvW, to "<its own path>.args", and exits with status 3 (which the installer ignores).
// It writes only after a pause, so a caller that did not wait for it finds no record.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main(int argc, char** argv) {
  Sleep(300);
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 6) return 1;
  char recordPath[MAX_PATH];
  snprintf(recordPath, sizeof recordPath, "%s.args", self);
  FILE* record = fopen(recordPath, "ab");
  if (record == nullptr) return 1;
  fprintf(record, "crt %d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(record, "%s\n", argv[i]);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  fprintf(record, "shell %d\n", wide != nullptr ? count : -1);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    char text[4 * MAX_PATH];
    if (WideCharToMultiByte(CP_ACP, 0, wide[i], -1, text, sizeof text, nullptr, nullptr) == 0) text[0] = '\0';
    fprintf(record, "%s\n", text);
  }
  if (wide != nullptr) LocalFree(wide);
  fprintf(record, "end\n");
  fclose(record);
  return 3;
}
