#include "shell/splash_window.h"

#include <algorithm>

#include "shell/display_pixels.h"

bool showWaitNotice = true;
HFONT splashFont = nullptr;
bool splashCloseRequested = false;

namespace {

const char kClassName[] = "TorvixInstaller";
const char kTitle[] = "Torvix Viewers";
const char kWaitNotice[] = "Please wait while decompressing ...";
constexpr int kBands = 256;

// The splash's font, `height` pixels high (its cell).
HFONT createSplashFont(int height) {
  return CreateFontA(height, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_ONLY_PRECIS,
                     CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Times");
}

void drawText(HDC dc, int x, int y, COLORREF colour, const char* text, int length) {
  SetTextColor(dc, colour);
  ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

// A close request must not pull the dialogs down with the splash (destroying an owner destroys the windows it owns,
// and the Netscape dialog may have a worker running): each dialog of ours is asked to cancel as its close box would,
// and decides for itself whether it can end now.
BOOL CALLBACK cancelOwnedDialog(HWND window, LPARAM owner) {
  if (GetWindow(window, GW_OWNER) != reinterpret_cast<HWND>(owner)) return TRUE;
  char className[16] = {};
  if (GetClassNameA(window, className, sizeof className) && lstrcmpA(className, "#32770") == 0) {
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  return TRUE;
}

}  // namespace

void paintSplash(HDC dc, const RECT& client) {
  const LONG bottom = client.bottom;
  for (int i = 0; i < kBands; ++i) {
    RECT band = {client.left, static_cast<LONG>(i * bottom / kBands), client.right,
                 static_cast<LONG>((i + 1) * bottom / kBands)};
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255 - i));
    if (brush == nullptr) continue;
    FillRect(dc, &band, brush);
    DeleteObject(brush);
  }

  HGDIOBJ previous = splashFont != nullptr ? SelectObject(dc, splashFont) : nullptr;
  if (previous == nullptr || previous == HGDI_ERROR) return;

  SetBkMode(dc, TRANSPARENT);
  const int titleLength = static_cast<int>(sizeof kTitle - 1);
  // At 96 DPI the title stands at (40, 30) over a shadow 4 pixels right and down; both grow with the font.
  const int titleX = displayPixels(40);
  const int titleY = displayPixels(30);
  const int shadow = displayPixels(4);
  drawText(dc, titleX + shadow, titleY + shadow, RGB(0, 0, 0), kTitle, titleLength);
  drawText(dc, titleX, titleY, RGB(255, 255, 255), kTitle, titleLength);

  if (showWaitNotice) {
    const int noticeLength = static_cast<int>(sizeof kWaitNotice - 1);
    const int width = client.right - client.left;
    SIZE extent = {};
    GetTextExtentPoint32A(dc, kWaitNotice, noticeLength, &extent);
    // Above 96 DPI a screen too narrow for the grown notice gets it smaller (keeping the title's margins), never
    // smaller than at 96 DPI.
    HFONT fitted = nullptr;
    const int height = displayPixels(50);
    if (height > 50 && extent.cx > width) {
      fitted = createSplashFont(std::max(50, MulDiv(height, width - 2 * displayPixels(40), extent.cx)));
      if (fitted != nullptr) {
        SelectObject(dc, fitted);
        GetTextExtentPoint32A(dc, kWaitNotice, noticeLength, &extent);
      }
    }
    // Client size and text size are halved separately, each truncating.
    const int x = width / 2 - extent.cx / 2;
    const int y = (client.bottom - client.top) / 2 - extent.cy / 2;
    drawText(dc, x, y, RGB(255, 255, 255), kWaitNotice, noticeLength);
    if (fitted != nullptr) DeleteObject(SelectObject(dc, splashFont));
  }
  SelectObject(dc, previous);
}

LRESULT CALLBACK splashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      splashFont = createSplashFont(displayPixels(50));
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc != nullptr) {
        RECT client = {};
        GetClientRect(window, &client);
        paintSplash(dc, client);
      }
      EndPaint(window, &paint);
      break;
    }
    case WM_CLOSE:
      // Closing the splash ends the program through its own flow, never by destroying the window under a dialog.
      splashCloseRequested = true;
      EnumThreadWindows(GetCurrentThreadId(), &cancelOwnedDialog, reinterpret_cast<LPARAM>(window));
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool registerSplashClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &splashWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = nullptr;
  windowClass.hCursor = nullptr;
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  windowClass.hIconSm = nullptr;
  return RegisterClassExA(&windowClass) != 0;
}

HWND createSplashWindow(HINSTANCE instance) {
  RECT desktop = {};
  GetClientRect(GetDesktopWindow(), &desktop);
  return CreateWindowExA(0, kClassName, "Torvix Installer", WS_OVERLAPPEDWINDOW, desktop.left, desktop.top,
                         desktop.right - desktop.left, desktop.bottom - desktop.top, nullptr, nullptr, instance,
                         nullptr);
}
