// DialogTestDriver: drives one modal run of a ModalDialog as a user would, from a thread of its own, while the modal
// loop runs on the test's thread: it finds the dialog window by caption, sends it messages and reads back what the
// user would see. Owns only its thread; the dialog belongs to the test. Also holds the pixel helpers the shell's
// tests share (archives: tests/support/test_archive.h; files and windows: tests/support/win_test_support.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_archive.h"

class ModalDialog;

class DialogTestDriver {
 public:
  static constexpr DWORD kTimeoutMs = 20000;

  // Runs `run` (the dialog's modal run) on this thread and `script` on the driver's thread once a visible dialog
  // captioned `caption` exists. Whatever the script leaves open is cancelled afterwards, so a failed expectation
  // cannot hang the test. Returns what `run` returned.
  static bool drive(const char* caption, const std::function<bool()>& run,
                    const std::function<void(DialogTestDriver&)>& script);

  HWND window() const { return dialogWindow; }
  HWND control(int id) const { return GetDlgItem(dialogWindow, id); }
  std::string text(int id) const;
  void setText(int id, const std::string& text);
  bool visible(int id) const;
  // The dialog window is gone (its run has ended).
  bool ended() const { return !IsWindow(dialogWindow); }
  // Clicks button `id` as the mouse would (BM_CLICK), waiting for the dialog to handle it.
  void click(int id);
  // WM_COMMAND for `id` with notification `code`, as a control, an accelerator or Escape would send it.
  void command(int id, int code = BN_CLICKED);

  // Polls until `condition` holds; false after `timeoutMs`.
  static bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = kTimeoutMs);
  // The visible top-level dialog window ("#32770") of this process owned by `owner` (any owner when null) and
  // captioned `caption` (any caption when null), other than `except`; null after `timeoutMs`.
  static HWND findDialog(const char* caption, HWND owner, HWND except, DWORD timeoutMs = kTimeoutMs);

 private:
  HWND dialogWindow = nullptr;
};

namespace shell_test {

// A 32-bit top-down DIB section of `width` x `height` selected into a memory DC, with its pixels.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return memoryDc; }
  int width() const { return canvasWidth; }
  int height() const { return canvasHeight; }
  // The pixel as (red, green, blue), 0xRRGGBB.
  uint32_t pixel(int x, int y) const;
  // Copies `width` x `height` pixels from `source` at (x, y) (BitBlt).
  bool copyFrom(HDC source, int x, int y);

 private:
  HDC memoryDc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* bits = nullptr;
  int canvasWidth;
  int canvasHeight;
};

}  // namespace shell_test
