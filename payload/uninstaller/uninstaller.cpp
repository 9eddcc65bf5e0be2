#include "payload/uninstaller/uninstaller.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "shell/text_format.h"

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

Uninstaller::~Uninstaller() { std::free(failedPaths); }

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
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;  // already gone: a repeated line or an earlier run
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;  // not what the installer wrote there
  ShippedFile::Match match = shipped.compare(path);
  // Another file of that name is the user's (or another product's), whoever wrote the script line naming it.
  if (match == ShippedFile::Match::Different) return;
  // A file still there after a failed delete is in use; the user is told and can run the uninstaller again. One
  // that cannot even be read is held the same way.
  if (match == ShippedFile::Match::Unreadable) {
    if (exists(path)) addFailure(path);
    return;
  }
  if (!DeleteFileA(path) && exists(path)) addFailure(path);
}

void Uninstaller::removeFolder(const char* folder) {
  // A path beyond the platform's limit names nothing the platform can open, so there is nothing to remove there.
  Path interfaceFolder;
  Path jar;
  const bool interfaceFits = formatText(interfaceFolder, sizeof interfaceFolder, "%s\\Interface", folder);
  if (interfaceFits && formatText(jar, sizeof jar, "%s\\NNTorvix.jar", interfaceFolder)) {
    removeFile(jar, ShippedFile::javaArchive());
  }
  // RemoveDirectory refuses a folder that still holds anything, which keeps files the user put there.
  if (interfaceFits) RemoveDirectoryA(interfaceFolder);
  RemoveDirectoryA(folder);
}

bool Uninstaller::removeFiles(const UninstallScript& script) {
  kept = 0;
  failures = 0;
  ShippedFile plugin = ShippedFile::plugin();
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::File) removeFile(entry.path, plugin);
  }
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::Folder) removeFolder(entry.path);
  }
  return failures == 0;
}

bool Uninstaller::removeRegistration() {
  LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}
