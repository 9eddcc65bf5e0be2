// TVXUninst.exe: removes the Torvix Netscape Viewer. It reads "TVXUninst.script" from its own folder, asks once,
// removes what the script lists and, when everything is gone, the Windows registration and the script.
// "/s" on the command line skips every message box (for unattended runs and tests); the exit code tells the outcome.
#include <windows.h>

#include <cstring>

#include "payload/uninstaller/uninstall_script.h"
#include "payload/uninstaller/uninstaller.h"
#include "shell/text_format.h"

namespace {

const char kCaption[] = "Torvix Netscape Viewer Uninstall";

// Exit codes.
enum : int {
  kRemoved = 0,
  kCancelled = 1,
  kNoScript = 2,
  kFilesInUse = 3,
  kRegistrationKept = 4,
};

// Files listed in the in-use message at most; the rest are counted.
constexpr size_t kMaxListedFailures = 10;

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
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return false;
  char* slash = std::strrchr(module, '\\');
  if (slash == nullptr) return false;
  *slash = '\0';
  return formatText(out, size, "%s\\TVXUninst.script", module);
}

void tell(bool silent, const char* text, UINT icon) {
  if (!silent) MessageBoxA(nullptr, text, kCaption, MB_OK | icon);
}

// Appends `text` to the message being composed in `out` (`size` bytes), as much as fits.
void append(char* out, size_t size, const char* text) {
  const size_t used = std::strlen(out);
  formatText(out + used, size - used, "%s", text);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  bool silent = hasSilentSwitch(commandLine != nullptr ? commandLine : "");

  char script[MAX_PATH];
  UninstallScript entries;
  if (!scriptPath(script, sizeof script) || !entries.load(script)) {
    tell(silent,
         "The uninstall information (TVXUninst.script) was not found beside the uninstaller.\n"
         "The Torvix Netscape Viewer cannot be removed.",
         MB_ICONEXCLAMATION);
    return kNoScript;
  }

  if (!silent && MessageBoxA(nullptr, "Do you want to remove the Torvix Netscape Viewer and all of its components?",
                             kCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return kCancelled;
  }

  Uninstaller uninstaller;
  if (!uninstaller.removeFiles(entries)) {
    // Room for the sentences and kMaxListedFailures whole paths.
    char text[128 + kMaxListedFailures * (UninstallScript::kPathRoom + 1)] =
        "These files could not be removed because they are in use:\n\n";
    const size_t listed = uninstaller.keptFailureCount() < kMaxListedFailures ? uninstaller.keptFailureCount()
                                                                               : kMaxListedFailures;
    for (size_t i = 0; i < listed; ++i) {
      append(text, sizeof text, uninstaller.failure(i));
      append(text, sizeof text, "\n");
    }
    if (uninstaller.failureCount() > listed) {
      char more[64];
      formatText(more, sizeof more, "... and %u more\n", static_cast<unsigned>(uninstaller.failureCount() - listed));
      append(text, sizeof text, more);
    }
    append(text, sizeof text, "\nClose all programs, then run the uninstaller again.");
    tell(silent, text, MB_ICONEXCLAMATION);
    return kFilesInUse;
  }

  // The registration goes before the script: a registration left without its script could never be acted upon.
  if (!Uninstaller::removeRegistration()) {
    tell(silent,
         "The files were removed, but the entry \"Torvix Netscape Viewer\" could not be removed from the list of "
         "installed programs.",
         MB_ICONEXCLAMATION);
    return kRegistrationKept;
  }
  DeleteFileA(script);
  tell(silent, "The Torvix Netscape Viewer has been removed.", MB_ICONINFORMATION);
  return kRemoved;
}
