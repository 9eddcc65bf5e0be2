/*
 * Lets a test operate a modal dialog and supplies the archives, files and drawing surface such
 * tests need. A modal dialog holds the thread that opens it, so drive keeps `run` on the caller's
 * thread and plays the script from a second one, which finds the dialog by polling the top-level
 * windows. The script then works on the controls through sent messages, each returning once the
 * dialog's thread has handled it.
 */
#include "shell/dialog_test_driver.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"

namespace {

// What matchDialog looks for: a null `caption` or `owner` accepts any, and `except` is a window to
// pass over. `found` is the result and stays as the caller set it when nothing matches.
struct FindRequest {
  const char* caption;
  HWND owner;
  HWND except;
  HWND found;
};

BOOL CALLBACK matchDialog(HWND window, LPARAM data) {
  auto* request = reinterpret_cast<FindRequest*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || window == request->except || !IsWindowVisible(window)) return TRUE;
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (lstrcmpA(className, "#32770") != 0) return TRUE;
  if (request->owner != nullptr && GetWindow(window, GW_OWNER) != request->owner) return TRUE;
  // The caption comes last because reading it sends a message and waits for the window's thread;
  // by now only visible dialogs of this process are left.
  if (request->caption != nullptr && DialogTestDriver::windowText(window) != request->caption) return TRUE;
  request->found = window;
  return FALSE;
}

}  // namespace

bool DialogTestDriver::drive(const char* caption, const std::function<bool()>& run,
                             const std::function<void(DialogTestDriver&)>& script) {
  std::atomic<bool> finished{false};
  std::thread driverThread([&] {
    DialogTestDriver driver;
    waitFor([&] {
      if (finished.load()) return true;
      FindRequest request = {caption, nullptr, nullptr, nullptr};
      EnumWindows(&matchDialog, reinterpret_cast<LPARAM>(&request));
      driver.dialogWindow = request.found;
      return driver.dialogWindow != nullptr;
    });
    if (driver.dialogWindow != nullptr && !finished.load()) script(driver);
    // Cancels the dialog every 50 ms until `run` returns, so a script that leaves it open does not
    // block the test for good. The message is posted, not sent, so this thread never waits on a
    // dialog that is closing.
    while (!finished.load()) {
      if (driver.dialogWindow != nullptr) PostMessageA(driver.dialogWindow, WM_COMMAND, IDCANCEL, 0);
      Sleep(50);
    }
  });
  const bool result = run();
  // Must come before the join: the driver thread loops until it sees this flag. The join in turn
  // keeps the captured locals alive for as long as that thread uses them.
  finished = true;
  driverThread.join();
  return result;
}

std::string DialogTestDriver::windowText(HWND window) {
  char buffer[4096] = {};
  SendMessageA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

std::string DialogTestDriver::text(int id) const { return windowText(control(id)); }

void DialogTestDriver::setText(int id, const std::string& text) {
  SendMessageA(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool DialogTestDriver::visible(int id) const {
  // Reads the control's own style bit, so a control counts as visible even while its parent is
  // hidden, unlike with IsWindowVisible.
  return (GetWindowLongA(control(id), GWL_STYLE) & WS_VISIBLE) != 0;
}

// Returns only after the click is handled, so a click that opens another modal dialog blocks the
// script until that dialog closes.
void DialogTestDriver::click(int id) { SendMessageA(control(id), BM_CLICK, 0, 0); }

void DialogTestDriver::command(int id, int code) {
  SendMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control(id)));
}

bool DialogTestDriver::waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 0x20, or 32 ms.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

HWND DialogTestDriver::findDialog(const char* caption, HWND owner, HWND except, DWORD timeoutMs) {
  FindRequest request = {caption, owner, except, nullptr};
  waitFor(
      [&] {
        request.found = nullptr;
        EnumWindows(&matchDialog, reinterpret_cast<LPARAM>(&request));
        return request.found != nullptr;
      },
      timeoutMs);
  return request.found;
}

namespace shell_test {

FileChunk* newMember(const Member& member) {
  auto* chunk = new FileChunk();
  if (member.name != nullptr) chunk->setName(member.name);
  chunk->setContents(reinterpret_cast<const uint8_t*>(member.contents.data()),
                     static_cast<int32_t>(member.contents.size()));
  return chunk;
}

std::string buildArchive(const std::function<void(ChunkDocument&)>& fill) {
  ChunkDocument document;
  fill(document);
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  // With 0 as the unique number the call also creates the file, hence the delete below even when
  // saving fails.
  if (GetTempFileNameA(folder, "tvx", 0, path) == 0) return std::string();
  std::string bytes;
  if (document.saveToFile(path, ChunkDocument::SaveOptions(), 0x5eed1234u)) readFile(path, &bytes);
  DeleteFileA(path);
  return bytes;
}

std::string buildArchive(const std::vector<Member>& members) {
  return buildArchive([&members](ChunkDocument& document) {
    for (const Member& member : members) document.appendChildren(newMember(member));
  });
}

std::string tempFolder(const char* tag) {
  char base[MAX_PATH] = {};
  GetTempPathA(sizeof base, base);
  char path[MAX_PATH] = {};
  std::snprintf(path, sizeof path, "%storvix_%s_%lu_%lu", base, tag, GetCurrentProcessId(), GetTickCount());
  return path;
}

bool readFile(const std::string& path, std::string* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char buffer[8192];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  std::fclose(file);
  return true;
}

bool folderExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a missing path would count as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void removeTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

Canvas::Canvas(int width, int height) : canvasWidth(width), canvasHeight(height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height stores the top row first, so y counts downwards in pixel() as it does in GDI
  // drawing.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  memoryDc = CreateCompatibleDC(nullptr);
  void* pixels = nullptr;
  bitmap = CreateDIBSection(memoryDc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  bits = static_cast<uint32_t*>(pixels);
  previous = SelectObject(memoryDc, bitmap);
}

Canvas::~Canvas() {
  // A bitmap cannot be deleted while it is selected into a device context, so the former one goes
  // back first.
  SelectObject(memoryDc, previous);
  DeleteObject(bitmap);
  DeleteDC(memoryDc);
}

uint32_t Canvas::pixel(int x, int y) const {
  // GDI may still hold drawing calls in a batch; they must reach the bitmap before its memory is
  // read directly.
  GdiFlush();
  // The value returned outside the canvas cannot be mistaken for a pixel, since pixels are masked
  // to 24 bits. They read as 0xRRGGBB, so pure red is 0xFF0000, whereas a COLORREF holds it as
  // 0x0000FF.
  if (bits == nullptr || x < 0 || y < 0 || x >= canvasWidth || y >= canvasHeight) return 0xFFFFFFFFu;
  return bits[static_cast<size_t>(y) * static_cast<size_t>(canvasWidth) + static_cast<size_t>(x)] & 0xFFFFFFu;
}

bool Canvas::copyFrom(HDC source, int x, int y) {
  return BitBlt(memoryDc, 0, 0, canvasWidth, canvasHeight, source, x, y, SRCCOPY) != 0;
}

}  // namespace shell_test
