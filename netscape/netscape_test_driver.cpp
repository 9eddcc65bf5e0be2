/*
 * Drives the install dialog from a second thread by finding its windows and sending them messages,
 * while the dialog itself runs on the caller's thread. run() clears the recorded progress, starts
 * the driver thread, hands the driver to the test's script and then keeps posting closing commands
 * until the dialog has returned. recordProgress() puts a recording window procedure in front of
 * the progress bar's own, and the positions land in globals shared by both threads under one
 * mutex. The helpers in netscape_test work directly on the registry and the file system, and build
 * archives and repeatable contents for tests.
 */
#include "netscape/netscape_test_driver.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "chunks/chunk_document.h"
#include "netscape/netscape_install_dialog.h"
#include "resources/resource.h"
#include "shell/file_chunk.h"

namespace {

constexpr char kDialogCaption[] = "Torvix Netscape Plugin Installer";
// The id of a message box's text in the platform's template.
constexpr int kMessageBoxTextId = 0xFFFF;

std::mutex progressLock;
std::vector<uint32_t> progressPositions;
// Stays -1 until a range message is recorded, which tells "no range set" from a range of 0.
int32_t progressRangeHigh = -1;
WNDPROC originalProgressProc = nullptr;

LRESULT CALLBACK recordingProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PBM_SETPOS || message == PBM_SETRANGE32) {
    std::lock_guard<std::mutex> hold(progressLock);
    if (message == PBM_SETPOS) {
      progressPositions.push_back(static_cast<uint32_t>(wParam));
    } else {
      progressRangeHigh = static_cast<int32_t>(lParam);
    }
  }
  // Forwarded after the lock is released, so the bar still works and its own procedure never runs
  // under progressLock.
  return CallWindowProcA(originalProgressProc, window, message, wParam, lParam);
}

// Tests of other programs may show dialogs with the same captions on the same (Wine) desktop at the same time:
// only this process's windows count.
HWND findOwnDialog(const char* caption) {
  HWND window = nullptr;
  // Passing the previous hit back continues the search behind it; null starts at the first
  // top-level window. "#32770" is the system's dialog class.
  while ((window = FindWindowExA(nullptr, window, "#32770", caption)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

std::string windowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  // One character more than the reported length leaves room for the terminator; the later resize
  // drops it again.
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  int copied = GetWindowTextA(window, &text[0], static_cast<int>(text.size()));
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

}  // namespace

void NetscapeTestDriver::prepareProcess() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  done = true;
}

void NetscapeTestDriver::run(NetscapeInstallDialog& dialog, const std::function<void(NetscapeTestDriver&)>& script) {
  prepareProcess();
  {
    // Cleared before the driver thread starts, so a script sees only its own run's positions.
    std::lock_guard<std::mutex> hold(progressLock);
    progressPositions.clear();
    progressRangeHigh = -1;
  }
  std::atomic<bool> ended{false};
  std::thread driverThread([&dialog, &script, &ended] {
    NetscapeTestDriver driver(dialog);
    waitFor([&driver, &ended] {
      driver.dialogWindow = findOwnDialog(kDialogCaption);
      // `ended` stops the wait early when the dialog returns before it was ever seen.
      return ended.load() || (driver.dialogWindow != nullptr && IsWindowVisible(driver.dialogWindow));
    });
    // The wait may also have timed out, so both conditions are tested again before the script
    // runs.
    if (driver.dialogWindow != nullptr && !ended.load()) script(driver);
    // Whatever the script left open is closed, so a failed expectation cannot hang the run.
    while (!ended.load()) {
      if (HWND box = findOwnDialog("Warning!")) PostMessageA(box, WM_COMMAND, IDOK, 0);
      if (driver.dialogWindow != nullptr) {
        // Both commands are posted without asking which page is showing, and again every 50 ms
        // until the dialog returns.
        PostMessageA(driver.dialogWindow, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(driver.dialogWindow, WM_COMMAND, IDC_FINISH, 0);
      }
      Sleep(50);
    }
  });
  dialog.run();
  // Has to be set before the join: the driver thread loops until it sees this, so the other order
  // would hang.
  ended = true;
  driverThread.join();
}

int32_t NetscapeTestDriver::page() const { return dialog.page.load(); }

bool NetscapeTestDriver::waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!condition()) {
    // The unsigned difference stays right when the tick count wraps to zero. The condition is
    // tested before the time, so even a timeout of 0 tries it once.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

bool NetscapeTestDriver::waitForPage(int32_t wanted) {
  return waitFor([this, wanted] { return page() == wanted; });
}

// Posted, not sent: a click that opens a message box would otherwise block this thread, which is
// the one that has to dismiss the box.
void NetscapeTestDriver::click(int id) { PostMessageA(GetDlgItem(dialogWindow, id), BM_CLICK, 0, 0); }

void NetscapeTestDriver::command(int id) {
  // Goes straight to the dialog as if the button had notified it, without touching the control
  // itself.
  PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

std::string NetscapeTestDriver::text(int id) const { return windowText(GetDlgItem(dialogWindow, id)); }

void NetscapeTestDriver::setText(int id, const std::string& value) {
  // Sent, not posted, so the text is in place on return and the pointer into `value` stays valid
  // while it is read.
  SendMessageA(GetDlgItem(dialogWindow, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

bool NetscapeTestDriver::visible(int id) const {
  // Reads the control's own style bit; IsWindowVisible would also depend on its parent being
  // visible.
  return (GetWindowLongA(GetDlgItem(dialogWindow, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string NetscapeTestDriver::dismissMessageBox(const char* caption, DWORD timeoutMs) {
  HWND box = nullptr;
  if (!waitFor(
          [&box, caption] {
            box = findOwnDialog(caption);
            return box != nullptr && IsWindowVisible(box);
          },
          timeoutMs)) {
    return std::string();
  }
  // Read before the click, because the box and its text are gone afterwards.
  std::string text = windowText(GetDlgItem(box, kMessageBoxTextId));
  PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  // If the click has not closed the box within two seconds, the OK command is posted to the box
  // directly.
  if (!waitFor([box] { return !IsWindow(box); }, 2000)) {
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    waitFor([box] { return !IsWindow(box); });
  }
  return text;
}

bool NetscapeTestDriver::waitForFinalPage(std::vector<std::string>* warnings,
                                          const std::function<void()>& whileWarning) {
  // The condition does work of its own: each pass handles at most one warning and returns false,
  // so the final page is accepted only on a pass that finds no visible warning. The texts are
  // stored in the order shown.
  return waitFor([this, warnings, &whileWarning] {
    HWND box = findOwnDialog("Warning!");
    if (box != nullptr && IsWindowVisible(box)) {
      // Runs while the box is still open, so a test can look at the state behind the warning.
      if (whileWarning) whileWarning();
      std::string text = dismissMessageBox("Warning!", 1000);
      if (warnings != nullptr) warnings->push_back(text);
      return false;
    }
    return page() == 2 && visible(IDC_FINISH);
  });
}

// Call it from the script before the copying starts, as earlier messages are not recorded, and
// once per dialog: a second call would store the recording procedure as its own original and make
// it call itself without end.
void NetscapeTestDriver::recordProgress() {
  HWND progress = GetDlgItem(dialogWindow, IDC_PROGRESS);
  std::lock_guard<std::mutex> hold(progressLock);
  originalProgressProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingProgressProc)));
}

std::vector<uint32_t> NetscapeTestDriver::positions() {
  std::lock_guard<std::mutex> hold(progressLock);
  return progressPositions;
}

int32_t NetscapeTestDriver::rangeHigh() {
  std::lock_guard<std::mutex> hold(progressLock);
  return progressRangeHigh;
}

namespace netscape_test {

void deleteKeyTree(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (;;) {
    char name[512];
    DWORD size = sizeof name;
    // Index 0 each time, because deleting a subkey moves the remaining ones down.
    if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::string child = std::string(path) + "\\" + name;
    deleteKeyTree(root, child.c_str());
    // A child that could not be deleted would be found at index 0 forever, so the loop gives up
    // here.
    if (keyExists(root, child.c_str())) break;
  }
  RegCloseKey(key);
  RegDeleteKeyA(root, path);
}

bool keyExists(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void setString(HKEY root, const char* path, const char* name, const char* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  // A null name creates the key alone, without a value.
  if (name != nullptr) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
  }
  RegCloseKey(key);
}

bool readString(HKEY root, const char* path, const char* name, std::string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - 1;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // A value that does not fit the buffer makes the query fail and so reads as false, as does a
  // type other than REG_SZ.
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  // Keep the stored bytes as they are, terminator included, so a missing or extra zero shows.
  value->assign(buffer, size);
  return true;
}

bool valueExists(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // With no type or data pointers the query tests only that the value exists, whatever its type.
  LONG result = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool fileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // A missing path is neither a file nor a folder: this and folderExists both return false for it.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool folderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool readFile(const std::string& path, std::string* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  fclose(file);
  return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression, so the file is closed even after a short write.
  return fclose(file) == 0 && written;
}

bool makeFolders(const std::string& path) {
  // Starting at index 3 skips the root of a drive path: "C:\a\b" creates "C:\a" here and "C:\a\b"
  // after the loop. Results are ignored because existing folders fail too; the final check
  // decides.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  return folderExists(path);
}

void removeTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A read-only file cannot be deleted, so its attributes are reset first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      // Following "." or ".." would recurse into the same folder or climb out of the tree.
      if (name != "." && name != "..") removeTree(path + "\\" + name);
    } while (FindNextFileA(find, &entry));
    // Closed before the removal, since an open search handle can keep the folder in use.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

std::string buildArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  ChunkDocument* document = new (std::nothrow) ChunkDocument;
  if (document == nullptr) return std::string();
  for (const auto& member : members) {
    FileChunk* chunk = new (std::nothrow) FileChunk;
    if (chunk == nullptr) {
      delete document;
      return std::string();
    }
    chunk->setName(member.first.c_str());
    chunk->setContents(reinterpret_cast<const uint8_t*>(member.second.data()),
                       static_cast<int32_t>(member.second.size()));
    document->appendChildren(chunk);
  }
  char folder[MAX_PATH];
  char fileName[MAX_PATH];
  std::string bytes;
  // GetTempFileNameA with 0 picks a unique name and creates the file, so it has to be deleted even
  // when the save fails. An empty result means failure.
  if (GetTempPathA(sizeof folder, folder) != 0 && GetTempFileNameA(folder, "nsa", 0, fileName) != 0) {
    if (document->saveToFile(fileName, ChunkDocument::SaveOptions(), 0x4E535431u)) readFile(fileName, &bytes);
    DeleteFileA(fileName);
  }
  delete document;
  return bytes;
}

std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // The same size and seed give the same bytes on every run.
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace netscape_test
