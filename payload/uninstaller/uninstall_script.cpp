#include "payload/uninstaller/uninstall_script.h"

#include <cstdlib>
#include <cstring>

#include "netscape/uninstall_script_format.h"
#include "shell/platform.h"

namespace {

// Longest path the uninstaller works with: its buffers less the terminator.
constexpr size_t kLongestPath = kPathRoom - 1;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* text, size_t length, const char* expected) {
  if (length != std::strlen(expected)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (lower(text[i]) != lower(expected[i])) return false;
  }
  return true;
}

// A drive path ("C:\..."). Relative paths would depend on the uninstaller's current folder, and the installer only
// ever writes drive paths (it formats them from the folders the user chose on this machine): network paths
// ("\\server\share\...", which an elevated uninstaller would reach out to) and device paths ("\\.\...", "\\?\...")
// are refused.
bool isDrivePath(const char* path, size_t length) {
  return length >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && path[2] == '\\';
}

// A device name the platform opens in any folder, with or without an extension ("NUL", "com1.txt").
bool isDeviceName(const char* part, size_t length) {
  const void* dot = std::memchr(part, '.', length);
  size_t base = dot != nullptr ? static_cast<size_t>(static_cast<const char*>(dot) - part) : length;
  while (base > 0 && part[base - 1] == ' ') --base;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kDevices) {
    if (equalsIgnoringCase(part, base, device)) return true;
  }
  if (base == 4 && (equalsIgnoringCase(part, 3, "COM") || equalsIgnoringCase(part, 3, "LPT"))) {
    return part[3] >= '0' && part[3] <= '9';
  }
  return false;
}

// Whether every part after the drive is a plain name: not "." or "..", no wildcard, forward slash or further colon
// (a stream name), no device name, not ending in a dot or blank (which the platform drops, so the name would mean
// another file). An empty part (a location chosen as "C:\" gives "C:\\NPTorvixP.dll") means nothing to the platform
// and is let through. When it is, `last` and `lastLength` give the last part.
bool plainParts(const char* path, size_t length, const char** last, size_t* lastLength) {
  for (size_t i = 0; i < length; ++i) {
    if (std::strchr("*?/\"<>|", path[i]) != nullptr) return false;
    if (path[i] == ':' && i >= 2) return false;
  }
  size_t start = 3;
  for (;;) {
    size_t end = start;
    while (end < length && path[end] != '\\') ++end;
    const char* part = path + start;
    const size_t partLength = end - start;
    if (partLength > 0 && (part[partLength - 1] == '.' || part[partLength - 1] == ' ' || isDeviceName(part, partLength))) {
      return false;
    }
    if (end == length) {
      *last = part;
      *lastLength = partLength;
      return true;
    }
    start = end + 1;
  }
}

}  // namespace

UninstallScript::UninstallScript(UninstallScript&& other) noexcept { *this = static_cast<UninstallScript&&>(other); }

UninstallScript& UninstallScript::operator=(UninstallScript&& other) noexcept {
  if (this == &other) return *this;
  std::free(list);
  list = other.list;
  count = other.count;
  capacity = other.capacity;
  skipped = other.skipped;
  outOfMemory = other.outOfMemory;
  other.list = nullptr;
  other.count = other.capacity = other.skipped = 0;
  other.outOfMemory = false;
  return *this;
}

UninstallScript::~UninstallScript() { std::free(list); }

UninstallScript UninstallScript::parse(const char* text, size_t size) {
  UninstallScript script;
  size_t start = 0;
  while (start < size) {
    const void* found = std::memchr(text + start, uninstall_script::kLineEnd, size - start);
    size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : size;
    size_t stop = end;
    if (stop > start && text[stop - 1] == uninstall_script::kCarriageReturn) --stop;
    script.addLine(text + start, stop - start);
    start = end + 1;
  }
  return script;
}

void UninstallScript::addLine(const char* line, size_t length) {
  if (length == 0) return;
  const bool folder = line[0] == uninstall_script::kFolderMark;
  const char* path = folder ? line + 1 : line;
  const size_t pathLength = folder ? length - 1 : length;
  const char* expected = folder ? uninstall_script::kCreatedFolder : uninstall_script::kPlacedFile;
  const char* last = nullptr;
  size_t lastLength = 0;
  // A zero byte would end the path early where the platform reads it, naming some other file.
  if (pathLength > kLongestPath || std::memchr(path, '\0', pathLength) != nullptr || !isDrivePath(path, pathLength) ||
      !plainParts(path, pathLength, &last, &lastLength) || !equalsIgnoringCase(last, lastLength, expected)) {
    ++skipped;
    return;
  }
  if (count == capacity) {
    const size_t grown = capacity == 0 ? 8 : capacity * 2;
    Entry* bigger = static_cast<Entry*>(std::realloc(list, grown * sizeof(Entry)));
    if (bigger == nullptr) {
      outOfMemory = true;
      return;
    }
    list = bigger;
    capacity = grown;
  }
  Entry& entry = list[count++];
  entry.kind = folder ? Kind::Folder : Kind::File;
  std::memcpy(entry.path, path, pathLength);
  entry.path[pathLength] = '\0';
}

bool UninstallScript::load(Platform& platform, const char* path) {
  PlatformFile* file = platform.openFile(path, "rb");
  if (file == nullptr) return false;
  char* text = nullptr;
  size_t size = 0;
  size_t room = 0;
  bool ok = true;
  for (;;) {
    if (size == room) {
      const size_t grown = room == 0 ? 4096 : room * 2;
      char* bigger = grown > room ? static_cast<char*>(std::realloc(text, grown)) : nullptr;
      if (bigger == nullptr) {
        ok = false;
        break;
      }
      text = bigger;
      room = grown;
    }
    size_t got = 0;
    if (!file->read(text + size, room - size, &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    size += got;
  }
  platform.closeFile(file);
  if (ok) *this = parse(text, size);
  std::free(text);
  return ok && complete();
}
