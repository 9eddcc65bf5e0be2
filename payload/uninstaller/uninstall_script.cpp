#include "payload/uninstaller/uninstall_script.h"

#include <cstdio>
#include <cstring>

namespace {

// Longest path the uninstaller works with, the platform's limit less the terminator.
constexpr size_t kMaxPath = 259;

bool equalsIgnoringCase(const std::string& text, const char* expected) {
  size_t n = std::strlen(expected);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[i], b = expected[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A drive path ("C:\..."). Relative paths would depend on the uninstaller's current folder, and the installer only
// ever writes drive paths (it formats them from the folders the user chose on this machine): network paths
// ("\\server\share\...", which an elevated uninstaller would reach out to) and device paths ("\\.\...", "\\?\...")
// are refused.
bool isDrivePath(const std::string& path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && path[2] == '\\';
}

// A device name the platform opens in any folder, with or without an extension ("NUL", "com1.txt").
bool isDeviceName(const std::string& part) {
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kDevices) {
    if (equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() == 4 && (equalsIgnoringCase(base.substr(0, 3), "COM") || equalsIgnoringCase(base.substr(0, 3), "LPT"))) {
    return base[3] >= '0' && base[3] <= '9';
  }
  return false;
}

// The path's last part when every part after the drive is a plain name: not "." or "..", no wildcard, forward slash
// or further colon (a stream name), no device name, not ending in a dot or blank (which the platform drops, so the
// name would mean another file). An empty part (a location chosen as "C:\" gives "C:\\NPTorvixP.dll") means
// nothing to the platform and is let through. Empty otherwise.
std::string plainLastPart(const std::string& path) {
  if (path.find_first_of("*?/\"<>|", 0) != std::string::npos) return std::string();
  if (path.find(':', 2) != std::string::npos) return std::string();
  std::string part;
  size_t start = 3;
  for (;;) {
    size_t end = path.find('\\', start);
    part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && (part.back() == '.' || part.back() == ' ' || isDeviceName(part))) return std::string();
    if (end == std::string::npos) return part;
    start = end + 1;
  }
}

}  // namespace

UninstallScript UninstallScript::parse(const char* text, size_t size) {
  UninstallScript script;
  size_t start = 0;
  while (start < size) {
    const void* found = std::memchr(text + start, '\n', size - start);
    size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : size;
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    script.addLine(std::string(text + start, stop - start));
    start = end + 1;
  }
  return script;
}

void UninstallScript::addLine(const std::string& line) {
  if (line.empty()) return;
  bool folder = line[0] == '*';
  std::string path = folder ? line.substr(1) : line;
  const char* expected = folder ? "Torvix" : "NPTorvixP.dll";
  // A zero byte would end the path early where the platform reads it, naming some other file.
  if (path.size() > kMaxPath || path.find('\0') != std::string::npos || !isDrivePath(path) ||
      !equalsIgnoringCase(plainLastPart(path), expected)) {
    ++skipped_;
    return;
  }
  entries_.push_back(Entry{folder ? Kind::Folder : Kind::File, path});
}

bool UninstallScript::load(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return false;
  *this = parse(text.data(), text.size());
  return true;
}
