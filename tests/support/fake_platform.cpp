/*
 * Keeps a registry as one sorted map from lower-case full path to key, with a second map from open
 * handles to those paths. Calls that take a parent and a sub-key first join them into one full
 * path; calls on a handle look up its path and then the key. The test's put and read helpers work
 * on the same maps, so each side sees what the other wrote.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace {

// Changes ASCII letters only, so the length stays the same and the locale plays no part.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An empty result means that the handle is not a known root; resolve() then looks for it among the
// open handles.
std::string rootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_CLASSES_ROOT) return "HKLM\\SOFTWARE\\Classes";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  return std::string();
}

// A null name and an empty one both mean the default value.
std::string valueKey(const char* name) { return name != nullptr ? lower(name) : std::string(); }

// Copies all or nothing. "abc" needs a room of 4 and gives 4 with the terminator counted, 3
// without; in a room of 3 nothing is copied and the result is 0.
LONG copyOut(const std::string& text, DWORD room, char* out, bool countTerminator) {
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (needed > room) return 0;
  memcpy(out, text.c_str(), needed);
  return static_cast<LONG>(countTerminator ? needed : needed - 1);
}

}  // namespace

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

// Gives the path twice: HKEY_LOCAL_MACHINE with "Software\X" yields "HKLM\Software\X" in `written`
// and "hklm\software\x" in `path`, the form used for lookups. Whether that key exists is left to
// the caller. An open handle is followed to its key, so close a key's handles before deleting it.
bool FakePlatform::resolve(HKEY parent, const char* subKey, std::string* path, std::string* written) const {
  std::string base = rootName(parent);
  if (base.empty()) {
    auto open = handles.find(parent);
    if (open == handles.end()) return false;
    base = keys.at(open->second).path;
  }
  *written = base;
  if (subKey != nullptr && subKey[0] != '\0') *written += std::string("\\") + subKey;
  *path = lower(*written);
  return true;
}

// Expects a lower-case path and matches it whole: denying a key does not deny the keys below it.
bool FakePlatform::denied(const std::string& path) const {
  for (const std::string& key : deniedKeys) {
    if (lower(key) == path) return true;
  }
  return false;
}

const FakePlatform::Key* FakePlatform::find(const std::string& path) const {
  auto found = keys.find(lower(path));
  return found != keys.end() ? &found->second : nullptr;
}

// Two opens of one key give two handles, 0x1000 and then 0x1004, each to be closed by itself.
HKEY FakePlatform::newHandle(const std::string& path) {
  HKEY handle = reinterpret_cast<HKEY>(nextHandle);
  nextHandle += 4;
  handles[handle] = path;
  return handle;
}

LONG FakePlatform::openKey(HKEY parent, const char* subKey, REGSAM, HKEY* key) {
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  // Tested before existence, so a denied key reports access denied even when it is missing.
  if (denied(path)) return ERROR_ACCESS_DENIED;
  if (keys.count(path) == 0) return ERROR_FILE_NOT_FOUND;
  *key = newHandle(path);
  return ERROR_SUCCESS;
}

LONG FakePlatform::createKey(HKEY parent, const char* subKey, REGSAM, HKEY* key) {
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  if (denied(path)) return ERROR_ACCESS_DENIED;
  // Every key on the way exists afterwards, each named as first written.
  for (size_t at = written.find('\\'); at != std::string::npos; at = written.find('\\', at + 1)) {
    // For "HKLM\Software\X" the loop makes "HKLM" and then "HKLM\Software"; the full path has no
    // backslash after it and is made below.
    const std::string above = written.substr(0, at);
    Key& made = keys[lower(above)];
    // An empty path marks an entry that the lookup has just created; an older key keeps its first
    // spelling.
    if (made.path.empty()) made.path = above;
  }
  Key& made = keys[path];
  if (made.path.empty()) made.path = written;
  *key = newHandle(path);
  return ERROR_SUCCESS;
}

LONG FakePlatform::closeKey(HKEY key) { return handles.erase(key) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

// Null `data` asks for the size alone. A buffer that is too small gets the needed size and
// ERROR_MORE_DATA, with the type already set and no data copied.
LONG FakePlatform::queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  const Key& held = keys.at(open->second);
  auto value = held.values.find(valueKey(name));
  if (value == held.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->second.type;
  const DWORD needed = static_cast<DWORD>(value->second.bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(data, value->second.bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG FakePlatform::setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  Key& held = keys.at(open->second);
  // Exactly `size` bytes are kept, including any terminator or embedded zero.
  held.values[valueKey(name)] = {type, std::string(reinterpret_cast<const char*>(data), size)};
  // Both maps must hold the same lower-case names, because snapshot() looks up each value's
  // spelling here.
  held.names[valueKey(name)] = name != nullptr ? name : "";
  return ERROR_SUCCESS;
}

LONG FakePlatform::deleteValue(HKEY key, const char* name) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  Key& held = keys.at(open->second);
  held.names.erase(valueKey(name));
  return held.values.erase(valueKey(name)) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG FakePlatform::deleteKey(HKEY parent, const char* subKey) {
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  if (keys.count(path) == 0) return ERROR_FILE_NOT_FOUND;
  // The map is sorted, so the first entry at or after the path plus a backslash is a sub-key if
  // there is one. The backslash keeps "hklm\ab" from counting as below "hklm\a". A key with
  // sub-keys is refused.
  auto below = keys.lower_bound(path + "\\");
  if (below != keys.end() && below->first.compare(0, path.size() + 1, path + "\\") == 0) return ERROR_ACCESS_DENIED;
  keys.erase(path);
  return ERROR_SUCCESS;
}

LONG FakePlatform::enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  const std::string prefix = open->second + "\\";
  DWORD seen = 0;
  for (auto at = keys.lower_bound(prefix); at != keys.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    if (at->first.find('\\', prefix.size()) != std::string::npos) continue;  // not a direct sub-key
    // The index counts direct sub-keys only, in lower-case order, so deleting one moves the later
    // ones down.
    if (seen++ != index) continue;
    // The prefix is lower-case and the path is as written, but both have the same length, so the
    // cut falls in the right place.
    const std::string child = at->second.path.substr(prefix.size());
    const LONG length = copyOut(child, *nameSize, name, false);
    if (length == 0) return ERROR_MORE_DATA;
    *nameSize = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_ITEMS;
}

LONG FakePlatform::flushKey(HKEY) { return ERROR_SUCCESS; }

DWORD FakePlatform::environment(const char* name, char* value, DWORD room) {
  // The name must match in case too, unlike registry names.
  auto found = variables.find(name);
  if (found == variables.end()) return 0;
  const DWORD needed = static_cast<DWORD>(found->second.size()) + 1;
  // As GetEnvironmentVariableA: the length without terminator, or the room needed with it.
  if (needed > room) return needed;
  memcpy(value, found->second.c_str(), needed);
  return needed - 1;
}

UINT FakePlatform::windowsFolder(char* folder, UINT room) {
  // The 10 characters of "C:\WINDOWS" need a room of 11: that returns 10, while a room of 10
  // returns 11 and copies nothing.
  if (windows.size() + 1 > room) return static_cast<UINT>(windows.size() + 1);
  memcpy(folder, windows.c_str(), windows.size() + 1);
  return static_cast<UINT>(windows.size());
}

UINT FakePlatform::systemFolder(char* folder, UINT room) {
  if (system.size() + 1 > room) return static_cast<UINT>(system.size() + 1);
  memcpy(folder, system.c_str(), system.size() + 1);
  return static_cast<UINT>(system.size());
}

DWORD FakePlatform::shortPathName(const char* path, char* shortPath, DWORD room) {
  // Every path is its own short form here.
  const size_t length = strlen(path);
  if (length + 1 > room) return static_cast<DWORD>(length + 1);
  memcpy(shortPath, path, length + 1);
  return static_cast<DWORD>(length);
}

bool FakePlatform::runAndWait(const char* program, char* commandLine) {
  // Recorded even when the test makes the start fail.
  runs.push_back({program, commandLine});
  return programsStart;
}

int FakePlatform::messageBox(HWND, const char* text, const char* caption, UINT style) {
  boxes.push_back({text, caption, style});
  return IDOK;
}

void FakePlatform::putString(const std::string& key, const char* name, const std::string& text) {
  HKEY handle = nullptr;
  // The key must begin with "HKCU\" or "HKLM\" in capitals; those five characters are cut off
  // before the key is made. For a denied key nothing is written.
  HKEY root = key.compare(0, 5, "HKCU\\") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  if (createKey(root, key.substr(5).c_str(), KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  // The size includes the terminator, as a REG_SZ value normally has it; readString() takes it off
  // again.
  setValue(handle, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  closeKey(handle);
}

void FakePlatform::putDword(const std::string& key, const char* name, DWORD value) {
  HKEY handle = nullptr;
  HKEY root = key.compare(0, 5, "HKCU\\") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  if (createKey(root, key.substr(5).c_str(), KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  setValue(handle, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  closeKey(handle);
}

bool FakePlatform::keyExists(const std::string& key) const { return find(key) != nullptr; }

bool FakePlatform::readString(const std::string& key, const char* name, std::string* text) const {
  const Key* held = find(key);
  if (held == nullptr) return false;
  auto value = held->values.find(valueKey(name));
  if (value == held->values.end() || value->second.type != REG_SZ) return false;
  *text = value->second.bytes;
  // Drops one terminator at most, so text stored without one comes back whole.
  if (!text->empty() && text->back() == '\0') text->pop_back();
  return true;
}

bool FakePlatform::readDword(const std::string& key, const char* name, DWORD* number) const {
  const Key* held = find(key);
  if (held == nullptr) return false;
  auto value = held->values.find(valueKey(name));
  // The size check keeps the copy below within the stored bytes.
  if (value == held->values.end() || value->second.type != REG_DWORD || value->second.bytes.size() != 4) return false;
  memcpy(number, value->second.bytes.data(), 4);
  return true;
}

std::vector<std::string> FakePlatform::keysBelow(const std::string& key) const {
  std::vector<std::string> found;
  const std::string path = lower(key);
  for (const auto& entry : keys) {
    // The added backslash leaves out siblings that merely start with the same letters.
    if (entry.first == path || entry.first.compare(0, path.size() + 1, path + "\\") == 0) {
      found.push_back(entry.second.path);
    }
  }
  return found;
}

std::vector<std::string> FakePlatform::snapshot() const {
  std::vector<std::string> lines;
  for (const auto& entry : keys) {
    lines.push_back(entry.second.path);
    for (const auto& value : entry.second.values) {
      // Data goes in as raw bytes, so a string's terminator and a number's four bytes are part of
      // the line.
      lines.push_back(entry.second.path + "|" + entry.second.names.at(value.first) + "|" +
                      std::to_string(value.second.type) + "|" + value.second.bytes);
    }
  }
  // The map is ordered by lower-case path but the lines carry the written spelling, so they need a
  // sort of their own.
  std::sort(lines.begin(), lines.end());
  return lines;
}
