/*
 * Copies screen pixels through GDI into bottom-up 24-bit rows and writes those same rows out as a
 * BMP. The settled variant forces a repaint, polls until no update region is left in the window
 * tree, then compares consecutive copies until two match. A picture of zero size without rows
 * stands for a failed or empty copy, and saving it is refused.
 */
#include "tests/screen_picture.h"

#include <cstdio>

namespace {

constexpr DWORD kPollMs = 100;

// Sets the flag and does not clear it, so an already painted child cannot hide an earlier pending
// one. Returning TRUE keeps the enumeration going.
BOOL CALLBACK noteChildUpdate(HWND child, LPARAM pending) {
  if (GetUpdateRect(child, nullptr, FALSE)) *reinterpret_cast<bool*>(pending) = true;
  return TRUE;
}

// Some part of `window` or of one of its children is still to be painted.
bool paintPending(HWND window) {
  bool pending = GetUpdateRect(window, nullptr, FALSE) != FALSE;
  EnumChildWindows(window, &noteChildUpdate, reinterpret_cast<LPARAM>(&pending));
  return pending;
}

// Bytes in one row, rounded up to a multiple of four as a DIB lays it out: width 5 needs 15 bytes
// and gives (15 + 3) & ~3 = 16.
int stride(int width) { return (width * 3 + 3) & ~3; }

}  // namespace

ScreenPicture ScreenPicture::take(RECT box) {
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // A box wholly off the screen becomes the empty rectangle here, so the size check below returns
  // an empty picture.
  IntersectRect(&box, &box, &screen);
  ScreenPicture picture;
  picture.pictureWidth = box.right - box.left;
  picture.pictureHeight = box.bottom - box.top;
  if (picture.pictureWidth <= 0 || picture.pictureHeight <= 0) return ScreenPicture();

  HDC screenDc = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screenDc);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.pictureWidth;
  // A positive height makes the section bottom-up, the same row order that save() declares in its
  // header.
  info.bmiHeader.biHeight = picture.pictureHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, picture.pictureWidth, picture.pictureHeight, screenDc, box.left, box.top, SRCCOPY);
    // GDI may batch the blit, so it must be finished before the bits are read directly.
    GdiFlush();
    const size_t size = static_cast<size_t>(stride(picture.pictureWidth)) * picture.pictureHeight;
    // The pixels are copied because deleting the bitmap frees the memory behind `bits`.
    picture.rows.assign(static_cast<unsigned char*>(bits), static_cast<unsigned char*>(bits) + size);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screenDc);
  // Without a bitmap the size is already set but there are no rows; an empty picture keeps the two
  // consistent.
  if (picture.rows.empty()) return ScreenPicture();
  return picture;
}

bool ScreenPicture::takeSettled(HWND window, Area area, ScreenPicture* picture, DWORD timeoutMs) {
  // Everything is painted again from the window's current state, so the picture cannot show an earlier page.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  const DWORD start = GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
  // or 32 ms.
  auto timeLeft = [&] { return GetTickCount() - start <= timeoutMs; };
  while (paintPending(window)) {
    if (!timeLeft()) return false;
    Sleep(kPollMs / 2);
  }
  // Read again for each take, so a window resized meanwhile gives a different size and does not
  // count as settled.
  auto box = [&] {
    RECT rectangle = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (area == Area::Window) GetWindowRect(window, &rectangle);
    return rectangle;
  };
  // What the window painted reaches the screen a little later: the picture counts once it has stopped changing.
  *picture = take(box());
  while (timeLeft()) {
    Sleep(kPollMs);
    ScreenPicture next = take(box());
    // Two empty pictures are equal too, so the width check keeps failed takes from passing as a
    // settled screen.
    const bool settled = next.sameAs(*picture) && next.width() > 0;
    *picture = next;
    if (settled) return true;
  }
  return false;
}

bool ScreenPicture::sameAs(const ScreenPicture& other) const {
  return pictureWidth == other.pictureWidth && pictureHeight == other.pictureHeight && rows == other.rows;
}

bool ScreenPicture::save(const std::string& path) const {
  if (rows.empty()) return false;
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = pictureWidth;
  header.biHeight = pictureHeight;
  header.biPlanes = 1;
  header.biBitCount = 24;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(rows.size());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                 std::fwrite(rows.data(), rows.size(), 1, out) == 1;
  // fclose comes first in the condition so that the file is closed even after a failed write, and
  // a failed final flush counts as failure.
  return std::fclose(out) == 0 && written;
}
