// TVXUninst.exe: removes the Torvix Netscape Viewer. It reads "TVXUninst.script" from its own folder, asks once,
// removes what the script lists and, when everything is gone, the Windows registration and the script.
// "/s" on the command line skips every message box (for unattended runs and tests); the exit code tells the outcome.
#include <windows.h>

#include <cstring>

#include "netscape/uninstall_script_format.h"
#include "payload/uninstaller/uninstaller.h"
#include "shell/platform.h"
#include "shell/text_format.h"

namespace {

bool hasSilentSwitch(const char* commandLine) {
  // Arguments are separated by blanks; the switch may be written "/s", "-s", "/S" or "-S".
  const char* p = commandLine;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (p - start == 2 && (start[0] == '/' || start[0] == '-') && (start[1] == 's' || start[1] == 'S')) return true;
  }
  return false;
}

// The script's path: the folder of this program, then the script's name. False when it does not fit.
bool scriptPath(char* out, size_t size) {
  char module[kPathRoom];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return false;
  char* slash = std::strrchr(module, '\\');
  if (slash == nullptr) return false;
  *slash = '\0';
  return formatText(out, size, "%s\\%s", module, uninstall_script::kFileName);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  const bool silent = hasSilentSwitch(commandLine != nullptr ? commandLine : "");
  char script[kPathRoom];
  const bool named = scriptPath(script, sizeof script);
  Uninstaller uninstaller(Platform::machine(), ShippedFile::plugin(), ShippedFile::javaArchive());
  return uninstaller.run(named ? script : nullptr, silent);
}
