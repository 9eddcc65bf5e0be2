#include "payload/uninstaller/uninstaller.h"

#include <windows.h>

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void Uninstaller::removeFile(const std::string& path, const ShippedFile& shipped) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;  // already gone: a repeated line or an earlier run
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;  // not what the installer wrote there
  ShippedFile::Match match = shipped.compare(path);
  // Another file of that name is the user's (or another product's), whoever wrote the script line naming it.
  if (match == ShippedFile::Match::Different) return;
  // A file still there after a failed delete is in use; the user is told and can run the uninstaller again. One
  // that cannot even be read is held the same way.
  if (match == ShippedFile::Match::Unreadable) {
    if (exists(path)) failures_.push_back(path);
    return;
  }
  if (!DeleteFileA(path.c_str()) && exists(path)) failures_.push_back(path);
}

void Uninstaller::removeFolder(const std::string& folder) {
  std::string interfaceFolder = folder + "\\Interface";
  removeFile(interfaceFolder + "\\NNTorvix.jar", ShippedFile::javaArchive());
  // RemoveDirectory refuses a folder that still holds anything, which keeps files the user put there.
  RemoveDirectoryA(interfaceFolder.c_str());
  RemoveDirectoryA(folder.c_str());
}

bool Uninstaller::removeFiles(const UninstallScript& script) {
  failures_.clear();
  ShippedFile plugin = ShippedFile::plugin();
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::File) removeFile(entry.path, plugin);
  }
  for (const UninstallScript::Entry& entry : script.entries()) {
    if (entry.kind == UninstallScript::Kind::Folder) removeFolder(entry.path);
  }
  return failures_.empty();
}

bool Uninstaller::removeRegistration() {
  LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}
