/*
 * Works a modal dialog from a second thread while the caller's thread is busy in the modal loop.
 * The driver thread looks for the window, hands it to the script, then keeps cancelling until the
 * run has returned, which one atomic flag tells it. The canvas draws into memory so that tests can
 * read back exact pixels.
 */
#include "tests/support/dialog_test_driver.h"

#include <atomic>
#include <thread>

#include "tests/support/win_test_support.h"

namespace {

HWND findOwnDialog(const char* caption, HWND owner, HWND except) {
  wintest::WindowQuery query;
  query.caption = caption;
  query.owner = owner;
  query.except = except;
  return wintest::findWindow(query);
}

}  // namespace

bool DialogTestDriver::drive(const char* caption, const std::function<bool()>& run,
                             const std::function<void(DialogTestDriver&)>& script) {
  std::atomic<bool> finished{false};
  std::thread driverThread([&] {
    DialogTestDriver driver;
    waitFor([&] {
      // Ends the wait at once when the run returns without its dialog having been found.
      if (finished.load()) return true;
      driver.dialogWindow = findOwnDialog(caption, nullptr, nullptr);
      return driver.dialogWindow != nullptr;
    });
    if (driver.dialogWindow != nullptr && !finished.load()) script(driver);
    while (!finished.load()) {
      // Posted rather than sent, so this thread does not block on the dialog and soon sees the
      // flag change.
      if (driver.dialogWindow != nullptr) PostMessageA(driver.dialogWindow, WM_COMMAND, IDCANCEL, 0);
      Sleep(50);
    }
  });
  const bool result = run();
  finished = true;
  // The driver thread uses this function's locals by reference, so it must end before they do.
  driverThread.join();
  return result;
}

std::string DialogTestDriver::text(int id) const { return wintest::windowText(control(id)); }

void DialogTestDriver::setText(int id, const std::string& text) {
  SendMessageA(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool DialogTestDriver::visible(int id) const {
  return (GetWindowLongA(control(id), GWL_STYLE) & WS_VISIBLE) != 0;
}

void DialogTestDriver::click(int id) { SendMessageA(control(id), BM_CLICK, 0, 0); }

void DialogTestDriver::command(int id, int code) {
  SendMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control(id)));
}

bool DialogTestDriver::waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  return wintest::waitFor(condition, timeoutMs);
}

HWND DialogTestDriver::findDialog(const char* caption, HWND owner, HWND except, DWORD timeoutMs) {
  HWND found = nullptr;
  waitFor([&] { return (found = findOwnDialog(caption, owner, except)) != nullptr; }, timeoutMs);
  return found;
}

namespace shell_test {

Canvas::Canvas(int width, int height) : canvasWidth(width), canvasHeight(height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory, which the index in pixel() relies on.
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
  // GDI cannot delete a bitmap while a DC holds it, so the old one goes back first.
  SelectObject(memoryDc, previous);
  DeleteObject(bitmap);
  DeleteDC(memoryDc);
}

// Flushes batched drawing before it reads the memory. With a width of 10, (3, 2) is entry 2 * 10 +
// 3 = 23. Outside the canvas the result is 0xFFFFFFFF, which no masked pixel can equal.
uint32_t Canvas::pixel(int x, int y) const {
  GdiFlush();
  if (bits == nullptr || x < 0 || y < 0 || x >= canvasWidth || y >= canvasHeight) return 0xFFFFFFFFu;
  return bits[static_cast<size_t>(y) * static_cast<size_t>(canvasWidth) + static_cast<size_t>(x)] & 0xFFFFFFu;
}

bool Canvas::copyFrom(HDC source, int x, int y) {
  return BitBlt(memoryDc, 0, 0, canvasWidth, canvasHeight, source, x, y, SRCCOPY) != 0;
}

}  // namespace shell_test
