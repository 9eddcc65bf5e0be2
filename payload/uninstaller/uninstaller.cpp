#include "payload/uninstaller/uninstaller.h"

#include <cstdlib>
#include <cstring>

#include "shell/platform.h"
#include "shell/text_format.h"

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";
const char kCaption[] = "Torvix Netscape Viewer Uninstall";

// Files listed in the in-use message at most; the rest are counted.
constexpr size_t kMaxListedFailures = 10;

// Counts the entries of a folder listing, "." and ".." apart.
void countEntry(Platform&, const char* name, void* context) {
  if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++*static_cast<size_t*>(context);
}

// Appends `text` to the message being composed in `out` (`size` bytes), as much as fits.
void append(char* out, size_t size, const char* text) {
  const size_t used = std::strlen(out);
  formatText(out + used, size - used, "%s", text);
}

}  // namespace

Uninstaller::~Uninstaller() { std::free(failedPaths); }

bool Uninstaller::exists(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  return platform.fileAttributes(path, &attributes);
}

void Uninstaller::tell(bool silent, const char* text, UINT icon) {
  if (!silent) platform.messageBox(nullptr, text, kCaption, MB_OK | icon);
}

void Uninstaller::addFailure(const char* path) {
  ++failures;
  if (kept == room) {
    const size_t grown = room == 0 ? 8 : room * 2;
    Path* bigger = static_cast<Path*>(std::realloc(failedPaths, grown * sizeof(Path)));
    if (bigger == nullptr) return;  // counted, not listed
    failedPaths = bigger;
    room = grown;
  }
  formatText(failedPaths[kept++], sizeof(Path), "%s", path);
}

void Uninstaller::removeFile(const char* path, const ShippedFile& shipped) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!platform.fileAttributes(path, &attributes)) return;  // already gone: a repeated line or an earlier run
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;  // not what the installer wrote there
  ShippedFile::Match match = shipped.compare(platform, path);
  // Another file of that name is the user's (or another product's), whoever wrote the script line naming it.
  if (match == ShippedFile::Match::Different) return;
  // A file still there after a failed delete is in use; the user is told and can run the uninstaller again. One
  // that cannot even be read is held the same way.
  if (match == ShippedFile::Match::Unreadable) {
    if (exists(path)) addFailure(path);
    return;
  }
  if (platform.removeFile(path) != 0 && exists(path)) addFailure(path);
}

void Uninstaller::removeFolder(const char* folder) {
  // A path beyond the platform's limit names nothing the platform can open, so there is nothing to remove there.
  Path interfaceFolder;
  Path jar;
  const bool interfaceFits = formatText(interfaceFolder, sizeof interfaceFolder, "%s\\Interface", folder);
  if (interfaceFits && formatText(jar, sizeof jar, "%s\\NNTorvix.jar", interfaceFolder)) {
    removeFile(jar, javaArchive);
  }
  // Only an empty folder goes, which keeps files the user put there.
  if (interfaceFits) removeEmptyFolder(interfaceFolder);
  removeEmptyFolder(folder);
}

void Uninstaller::removeEmptyFolder(const char* folder) {
  if (platform.removeFolder(folder) || !platform.folderExists(folder)) return;
  // One that holds nothing and still stays is in use (a program's current folder), as a file that stays is.
  Path pattern;
  size_t entries = 0;
  if (formatText(pattern, sizeof pattern, "%s\\*", folder)) platform.forEachFile(pattern, countEntry, &entries);
  if (entries == 0) addFailure(folder);
}

bool Uninstaller::removeFiles(const UninstallScript& script) {
  kept = 0;
  failures = 0;
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::File) removeFile(entry.path, plugin);
  }
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::Folder) removeFolder(entry.path);
  }
  return failures == 0;
}

bool Uninstaller::removeRegistration() {
  LONG result = platform.deleteKey(HKEY_LOCAL_MACHINE, kUninstallKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

int Uninstaller::run(const char* scriptPath, bool silent) {
  UninstallScript entries;
  if (scriptPath == nullptr || !entries.load(platform, scriptPath)) {
    tell(silent,
         "The uninstall information (TVXUninst.script) was not found beside the uninstaller.\n"
         "The Torvix Netscape Viewer cannot be removed.",
         MB_ICONEXCLAMATION);
    return kNoScript;
  }

  if (!silent && platform.messageBox(nullptr,
                                     "Do you want to remove the Torvix Netscape Viewer and all of its components?",
                                     kCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return kCancelled;
  }

  if (!removeFiles(entries)) return reportInUse(silent);

  // The registration goes before the script: a registration left without its script could never be acted upon.
  if (!removeRegistration()) {
    tell(silent,
         "The files were removed, but the entry \"Torvix Netscape Viewer\" could not be removed from the list of "
         "installed programs.",
         MB_ICONEXCLAMATION);
    return kRegistrationKept;
  }
  // A script that stays is in use too; a run again finds nothing left to remove and takes it.
  if (platform.removeFile(scriptPath) != 0 && exists(scriptPath)) {
    addFailure(scriptPath);
    return reportInUse(silent);
  }
  tell(silent, "The Torvix Netscape Viewer has been removed.", MB_ICONINFORMATION);
  return kRemoved;
}

int Uninstaller::reportInUse(bool silent) {
  // Room for the sentences and kMaxListedFailures whole paths.
  char text[128 + kMaxListedFailures * (kPathRoom + 1)] =
      "These files could not be removed because they are in use:\n\n";
  const size_t listed = keptFailureCount() < kMaxListedFailures ? keptFailureCount() : kMaxListedFailures;
  for (size_t i = 0; i < listed; ++i) {
    append(text, sizeof text, failure(i));
    append(text, sizeof text, "\n");
  }
  if (failureCount() > listed) {
    char more[64];
    formatText(more, sizeof more, "... and %u more\n", static_cast<unsigned>(failureCount() - listed));
    append(text, sizeof text, more);
  }
  append(text, sizeof text, "\nClose all programs, then run the uninstaller again.");
  tell(silent, text, MB_ICONEXCLAMATION);
  return kFilesInUse;
}
