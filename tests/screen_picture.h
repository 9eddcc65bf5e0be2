// ScreenPicture: what the screen shows, whole or cut to one top-level window's rectangle (its frame and caption
// included), as 24-bit pixel rows held in memory, saved as a BMP file. Owns its pixels. Used by one thread; the
// window may belong to another process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ScreenPicture {
 public:
  enum class Area { Window, Screen };

  // Repaints `window` (frame, client area and every child), waits until the window has painted all of it and the
  // screen shows the same pixels twice in a row, and takes `area` of it: the window's rectangle or the whole
  // screen. False when that does not happen within `timeoutMs`; *picture then holds the last pixels taken.
  static bool takeSettled(HWND window, Area area, ScreenPicture* picture, DWORD timeoutMs = 15000);

  // The pixels inside `box` (screen coordinates, clipped to the screen) right now.
  static ScreenPicture take(RECT box);

  int width() const { return pictureWidth; }
  int height() const { return pictureHeight; }
  bool sameAs(const ScreenPicture& other) const;
  // A bottom-up 24-bit BMP file.
  bool save(const std::string& path) const;

 private:
  int pictureWidth = 0;
  int pictureHeight = 0;
  // Bottom-up rows, each padded to a multiple of four bytes, as a BMP file holds them.
  std::vector<unsigned char> rows;
};
