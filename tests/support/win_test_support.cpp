#include "tests/support/win_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/support/wait_until.h"

namespace wintest {

// The condition runs on the calling thread and is tested before the first sleep, so one that
// already holds returns at once, even with a timeout of 0. INFINITE is no special case here: it
// counts as 4294967295 ms, about 49.7 days.
bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  return testsupport::waitUntil(condition, std::chrono::milliseconds(timeoutMs));
}

int screenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

int intendedDpi() {
  const char* given = std::getenv("TORVIX_TEST_DPI");
  return given != nullptr ? std::atoi(given) : 0;
}

namespace {

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so callers compare with it
// before they test a single bit.
DWORD attributesOf(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// A buffer-filling Windows call (GetWindowsDirectoryA and the like) as a string; empty when it fails or the
// result does not fit.
template <class Call>
std::string pathFrom(Call call) {
  char path[MAX_PATH];
  const DWORD length = call(path, static_cast<DWORD>(sizeof path));
  // These calls return the length without the terminator on success, but the size they need when
  // the buffer is too small: a 300-character path returns 301, which is over 260 and gives the
  // empty string.
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

}  // namespace

bool pathExists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool fileExists(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool folderExists(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeFolders(const std::string& path) {
  // From past the drive ("C:\"): the drive itself cannot be made.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    // For "C:\a\b" this makes "C:\a" and the call after the loop makes "C:\a\b". Results are
    // ignored because a folder that already exists fails too; the final check decides, and says
    // false when a file has the name.
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  return folderExists(path);
}

void removeTree(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // DeleteFileA refuses a read-only file, so the attribute goes first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // "." and ".." name the folder itself and its parent; following them would recurse without
      // end and leave the tree.
      if (name != "." && name != "..") removeTree(path + "\\" + name);
    } while (FindNextFileA(find, &entry));
    // Closed before the folder is removed, since an open search handle keeps the folder in use.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

void deleteFolder(const std::string& folder) {
  const std::string current = currentDirectory();
  // With current "C:\App\bin" and `folder` "c:\app", the first six characters are compared without
  // regard to case, match, and the process moves to the drive's root.
  if (lstrcmpiA(current.substr(0, folder.size()).c_str(), folder.c_str()) == 0) SetCurrentDirectoryA("C:\\");
  removeTree(folder);
}

bool setReadOnly(const std::string& path, bool readOnly) {
  // The call replaces the whole attribute set, so flags such as hidden or archive are dropped in
  // both directions.
  return SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) != 0;
}

std::string tempFolder(const char* tag) {
  const std::string base = pathFrom([](char* buffer, DWORD size) { return GetTempPathA(size, buffer); });
  char path[MAX_PATH];
  // GetTempPathA's result ends in a backslash, so the name follows directly. Two calls with one
  // tag within the same tick give the same path.
  const int length = std::snprintf(path, sizeof path, "%storvix_%s_%lu_%lu", base.c_str(), tag,
                                   GetCurrentProcessId(), GetTickCount());
  // snprintf returns the length it wanted to write, so a path that would have been truncated is
  // returned as empty.
  return length > 0 && static_cast<size_t>(length) < sizeof path ? std::string(path) : std::string();
}

std::string windowsFolder() {
  return pathFrom([](char* buffer, DWORD size) { return static_cast<DWORD>(GetWindowsDirectoryA(buffer, size)); });
}

std::string systemFolder() {
  return pathFrom([](char* buffer, DWORD size) { return static_cast<DWORD>(GetSystemDirectoryA(buffer, size)); });
}

std::string currentDirectory() {
  return pathFrom([](char* buffer, DWORD size) { return GetCurrentDirectoryA(size, buffer); });
}

std::string shortPath(const std::string& path) {
  return pathFrom([&path](char* buffer, DWORD size) { return GetShortPathNameA(path.c_str(), buffer, size); });
}

std::string winePath(const char* unixPath) {
  // "/tmp/a" becomes "Z:\tmp\a".
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

namespace {

// An open registry key, closed when it goes.
class OpenKey {
 public:
  OpenKey(HKEY root, const std::string& key, REGSAM access) {
    // Null is the one mark of failure that the destructor and the bool test look at.
    if (RegOpenKeyExA(root, key.c_str(), 0, access, &handle) != ERROR_SUCCESS) handle = nullptr;
  }
  // Takes over the handle; null, as createdKey returns on failure, is allowed.
  explicit OpenKey(HKEY created) : handle(created) {}
  ~OpenKey() {
    if (handle != nullptr) RegCloseKey(handle);
  }
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY get() const { return handle; }
  explicit operator bool() const { return handle != nullptr; }

 private:
  HKEY handle = nullptr;
};

// Opens the key when it exists already. The caller owns the handle and passes it straight to an
// OpenKey.
HKEY createdKey(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return handle;
}

}  // namespace

bool keyExists(HKEY root, const std::string& key) { return static_cast<bool>(OpenKey(root, key, KEY_READ)); }

bool valueExists(HKEY root, const std::string& key, const char* name) {
  OpenKey handle(root, key, KEY_READ);
  // Without a data buffer the call just looks the value up, so its type and size do not matter.
  return handle && RegQueryValueExA(handle.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// "abc" stored in 4 bytes reads as "abc", in 3 bytes as "abc<not terminated>", and in 5 with two
// zeros as "abc" plus one zero, which differs from "abc". Data over 4096 bytes fails the query and
// returns false.
bool readString(HKEY root, const std::string& key, const char* name, std::string* value, DWORD* type) {
  OpenKey handle(root, key, KEY_READ);
  if (!handle) return false;
  char data[4096];
  DWORD size = sizeof data;
  DWORD valueType = 0;
  if (RegQueryValueExA(handle.get(), name, nullptr, &valueType, reinterpret_cast<BYTE*>(data), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Set before the type is judged, so the caller learns it even when the result is false for a
  // value that is not REG_SZ.
  if (type != nullptr) *type = valueType;
  // The stored length must count the terminator (an empty string has length 1).
  if (size > 0 && size <= sizeof data && data[size - 1] == '\0') {
    *value = std::string(data, size - 1);
  } else {
    *value = std::string(data, size < sizeof data ? size : 0) + "<not terminated>";
  }
  return valueType == REG_SZ;
}

bool readDword(HKEY root, const std::string& key, const char* name, DWORD* value) {
  OpenKey handle(root, key, KEY_READ);
  if (!handle) return false;
  DWORD size = sizeof *value;
  DWORD type = 0;
  const LONG status = RegQueryValueExA(handle.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  // *value may have been overwritten although this is false, for instance by four bytes of
  // REG_BINARY.
  return status == ERROR_SUCCESS && type == REG_DWORD && size == 4;
}

bool createKey(HKEY root, const std::string& key) { return static_cast<bool>(OpenKey(createdKey(root, key))); }

bool writeString(HKEY root, const std::string& key, const char* name, const std::string& value) {
  OpenKey handle(createdKey(root, key));
  // The size counts the terminator, so "abc" is stored as 4 bytes, the form readString expects.
  return handle && RegSetValueExA(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool writeDword(HKEY root, const std::string& key, const char* name, DWORD value) {
  OpenKey handle(createdKey(root, key));
  return handle && RegSetValueExA(handle.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
}

void deleteTree(HKEY root, const std::string& key) {
  // Names are collected before anything is deleted: removing subkey 0 moves subkey 1 into its
  // place, and an enumeration by index would skip it. The inner block also closes the handle
  // before the deletions, as a deleted key lingers until its last handle is closed.
  std::vector<std::string> children;
  {
    OpenKey handle(root, key, KEY_READ);
    if (!handle) return;
    char name[MAX_PATH];
    for (DWORD i = 0; RegEnumKeyA(handle.get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) children.push_back(name);
  }
  for (const std::string& child : children) deleteTree(root, key + "\\" + child);
  RegDeleteKeyA(root, key.c_str());
}

void deleteValue(HKEY root, const std::string& key, const char* name) {
  OpenKey handle(root, key, KEY_SET_VALUE);
  if (handle) RegDeleteValueA(handle.get(), name);
}

long runToEnd(const std::string& commandLine, const char* folder, DWORD timeoutMs) {
  // CreateProcessA takes a writable command line, hence the copy.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // With no application name the program is the first word of the command line, so a path with
  // spaces needs quotes.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
    return -1;
  }
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
  if (ended) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    // Ends this one process, not those it started. The 99 is not returned; the caller gets -1.
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // An exit code of 0xFFFFFFFF also comes out as -1.
  return ended ? static_cast<long>(code) : -1;
}

namespace {

// Returning TRUE goes on to the next window, FALSE ends the search. `data` points to a local of
// findWindow, which is valid because EnumWindows makes its calls before it returns.
BOOL CALLBACK matchWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<std::pair<const WindowQuery*, HWND>*>(data);
  const WindowQuery& query = *search->first;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != query.process || window == query.except || !IsWindowVisible(window)) return TRUE;
  // Holds 63 characters, so a longer class name in the query cannot match.
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (lstrcmpA(className, query.className) != 0) return TRUE;
  if (query.owner != nullptr && GetWindow(window, GW_OWNER) != query.owner) return TRUE;
  // Tested last because it sends messages to the window and may wait for an answer.
  if (query.caption != nullptr && windowText(window) != query.caption) return TRUE;
  search->second = window;
  return FALSE;
}

}  // namespace

HWND findWindow(const WindowQuery& query) {
  std::pair<const WindowQuery*, HWND> search(&query, nullptr);
  // The result is not checked: EnumWindows also returns FALSE when the callback stops it at a
  // match.
  EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

std::string windowText(HWND window) {
  if (window == nullptr) return std::string();
  DWORD_PTR length = 0;
  // Each of the two messages has its own five seconds.
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return std::string();
  // Room for a text that grew in between, and the terminator.
  std::vector<char> buffer(length + 64, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return std::string();
  }
  // `copied` leaves out the terminator; the bound keeps the length inside the buffer whatever the
  // window answers.
  return std::string(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
}

}  // namespace wintest
