#include "shell/display_pixels.h"

#include <windows.h>

int displayPixels(int pixels) {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? MulDiv(pixels, dpi, 96) : pixels;
}
