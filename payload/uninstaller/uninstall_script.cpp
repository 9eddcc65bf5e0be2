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

// A drive path ("C:\...") or a network path ("\\server\share\..."). Relative paths would depend on the uninstaller's
// current folder, so they are never acted upon.
bool isAbsolute(const std::string& path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && path[2] == '\\') {
    return true;
  }
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

// The path's last part when no part is "." or ".." and it holds no wildcard; empty otherwise.
std::string plainLastPart(const std::string& path) {
  if (path.find_first_of("*?/") != std::string::npos) return std::string();
  std::string part;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "." || part == "..") return std::string();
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
  if (path.size() > kMaxPath || path.find('\0') != std::string::npos || !isAbsolute(path) ||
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
