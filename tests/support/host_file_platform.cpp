/*
 * Serves Windows paths with POSIX calls: each path goes through hostpaths::hostPath first, and
 * checks made before the call refuse what the host would allow and Windows would not. openFile and
 * removeFile leave the reason for a refusal in errno. Text output runs through two streams: the
 * caller's stream hands its bytes to writeText, which expands them into a binary stream beneath,
 * and closing the outer one closes both.
 */
#include "tests/support/host_file_platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/host_paths.h"

namespace {

bool isFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// An existing file without its owner's write permission: what Windows calls read-only.
bool isReadOnlyFile(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && (status.st_mode & S_IWUSR) == 0;
}

// The text-mode stream over a binary one: every "\n" goes out as "\r\n", as the Windows C runtime writes it.
ssize_t writeText(void* cookie, const char* bytes, size_t size) {
  // The result can be longer than the input: "a\nb" is 3 bytes in and 4 bytes out.
  std::string expanded;
  expanded.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') expanded += '\r';
    expanded += bytes[i];
  }
  // A short write is an error; the stream then reports it as the runtime's would.
  const bool written = std::fwrite(expanded.data(), 1, expanded.size(), static_cast<FILE*>(cookie)) == expanded.size();
  // The count is of the caller's bytes, not the expanded ones: fopencookie expects to hear how
  // much of its input was consumed, and 0 signals an error.
  return written ? static_cast<ssize_t>(size) : 0;
}

int closeText(void* cookie) { return std::fclose(static_cast<FILE*>(cookie)) == 0 ? 0 : EOF; }

unsigned char lowerAscii(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The wildcard match of FindFirstFileA's name part: "*" any run of characters, "?" any one.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // The star first stands for nothing, then takes one more character at a time: "*.inf" on "a.inf"
  // fails at "." against "a", then matches once the star has taken the "a".
  if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
  if (*name == '\0') return false;
  if (*pattern != '?' && lowerAscii(*pattern) != lowerAscii(*name)) return false;
  return matches(pattern + 1, name + 1);
}

// 100-nanosecond intervals from 1601 to the time of a host file.
FILETIME fileTime(const struct timespec& time) {
  // Seconds are shifted before scaling, so 1970 (0 s) gives 116444736000000000. A time before 1970
  // wraps in the cast and comes right again in the addition.
  const uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
                         static_cast<uint64_t>(time.tv_nsec) / 100;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

}  // namespace

FILE* HostFilePlatform::openFile(const char* path, const char* mode) {
  const std::string host = hostpaths::hostPath(path);
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  // The host would open a folder for reading, and a superuser could write to a read-only file, so
  // both are refused here. A missing file is neither, which lets "w" create it.
  if (isFolder(host) || (writes && isReadOnlyFile(host))) {
    errno = isFolder(host) ? EISDIR : EACCES;
    return nullptr;
  }
  if (std::strchr(mode, 'b') != nullptr) return std::fopen(host.c_str(), mode);
  if (std::strchr(mode, 'r') != nullptr || std::strchr(mode, '+') != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FILE* bytes = std::fopen(host.c_str(), std::strchr(mode, 'a') != nullptr ? "ab" : "wb");
  if (bytes == nullptr) return nullptr;
  cookie_io_functions_t text = {};
  text.write = writeText;
  text.close = closeText;
  FILE* file = fopencookie(bytes, "w", text);
  // Once fopencookie succeeds, `file` owns `bytes` and releases it through closeText; on failure
  // nothing else would close it.
  if (file == nullptr) std::fclose(bytes);
  return file;
}

int HostFilePlatform::closeFile(FILE* file) { return std::fclose(file); }

int HostFilePlatform::removeFile(const char* path) {
  const std::string host = hostpaths::hostPath(path);
  // POSIX remove would delete an empty folder, and it depends on the permissions of the containing
  // folder, not on those of the file.
  if (isFolder(host) || isReadOnlyFile(host)) {
    errno = EACCES;
    return -1;
  }
  return std::remove(host.c_str());
}

bool HostFilePlatform::createFolder(const char* path) {
  return mkdir(hostpaths::hostPath(path).c_str(), 0777) == 0;
}

void HostFilePlatform::forEachFile(const char* pattern,
                                   void (*found)(Platform& platform, const char* name, void* context), void* context) {
  const char* separator = std::strrchr(pattern, '\\');
  const char* slash = std::strrchr(pattern, '/');
  if (slash != nullptr && (separator == nullptr || slash > separator)) separator = slash;
  const std::string folder = separator != nullptr ? std::string(pattern, separator) : std::string(".");
  const char* namePattern = separator != nullptr ? separator + 1 : pattern;
  // Names first, then the calls: `found` may delete the file it is given.
  std::vector<std::string> names;
  // An empty folder part means that the pattern began with its separator, as in "\*.inf", so the
  // root is listed. A folder that cannot be opened leads to no calls.
  DIR* listing = opendir(hostpaths::hostPath(folder.empty() ? "\\" : folder.c_str()).c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (matches(namePattern, entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : names) found(*this, name.c_str(), context);
}

bool HostFilePlatform::fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) {
  const std::string host = hostpaths::hostPath(path);
  struct stat status;
  if (stat(host.c_str(), &status) != 0) return false;
  DWORD flags = 0;
  if (S_ISDIR(status.st_mode)) flags |= FILE_ATTRIBUTE_DIRECTORY;
  if (isReadOnlyFile(host)) flags |= FILE_ATTRIBUTE_READONLY;
  attributes->dwFileAttributes = flags != 0 ? flags : FILE_ATTRIBUTE_NORMAL;
  attributes->ftCreationTime = fileTime(status.st_ctim);
  attributes->ftLastAccessTime = fileTime(status.st_atim);
  attributes->ftLastWriteTime = fileTime(status.st_mtim);
  const uint64_t size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
  attributes->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  attributes->nFileSizeLow = static_cast<DWORD>(size);
  return true;
}

DWORD HostFilePlatform::currentFolder(DWORD room, char* folder) {
  // With "C:\a" (4 characters), a room of 5 gets the text and the answer 4; a room of 4 gets the
  // answer 5 and `folder` stays untouched.
  const std::string current = hostpaths::currentDirectory();
  if (current.empty()) return 0;
  // As GetCurrentDirectoryA: the length without terminator, or the room needed with it.
  if (current.size() + 1 > room) return static_cast<DWORD>(current.size() + 1);
  std::memcpy(folder, current.c_str(), current.size() + 1);
  return static_cast<DWORD>(current.size());
}

bool HostFilePlatform::setCurrentFolder(const char* folder) {
  return chdir(hostpaths::hostPath(folder).c_str()) == 0;
}
