// The splash window under Wine: the painted gradient bands, the title with its shadow, the wait notice, the window
// class and window settings, and what a close request does.
#include "shell/splash_window.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "shell/modal_dialog.h"
#include "tests/support/win_test_support.h"

namespace {

using shell_test::Canvas;

// The painting code keeps its own copies of these texts private to its source file, so a change to
// the title or notice there must be repeated here, or the reference pictures no longer match.
const char kTitle[] = "Torvix Viewers";
const char kNotice[] = "Please wait while decompressing ...";

// The colour band i of a client area `height` rows high covers.
uint32_t bandColour(int y, int height) {
  // Uses the same integer division as paintSplash, so a row inside the area falls in exactly one
  // band: at height 768, row 5 gives i = 1 (rows 3 to 5) and blue 254. Below 256 rows some bands
  // are empty: at height 100, row 0 belongs to i = 2.
  for (int i = 0; i < 256; ++i) {
    if (y >= i * height / 256 && y < (i + 1) * height / 256) return static_cast<uint32_t>(255 - i);
  }
  // Reached for a row outside the client area; the set top byte keeps the value apart from a
  // 24-bit colour.
  return 0xFFFFFFFFu;
}

// Shares one real splash window and the global splashFont among the tests of a suite. The painting
// tests call paintSplash on a Canvas and compare its pixels with bandColour() or with a picture
// built by reference().
class SplashTest : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture. For a later suite the registration returns
  // false while the class stays usable, and creating its window sends WM_CREATE again, which sets
  // splashFont anew.
  static void SetUpTestSuite() {
    registerSplashClass(GetModuleHandleA(nullptr));
    splash = createSplashWindow(GetModuleHandleA(nullptr));
  }

  void SetUp() override {
    ASSERT_NE(splash, nullptr);
    // Without a font paintSplash leaves out all text and reports nothing, so this has to be caught
    // before pixels are compared.
    ASSERT_NE(splashFont, nullptr);
  }

  static void paint(Canvas& canvas, bool notice) {
    // The flag is global and keeps this value after the call, so a test that relies on the notice
    // must set it itself.
    showWaitNotice = notice;
    RECT client = {0, 0, canvas.width(), canvas.height()};
    paintSplash(canvas.dc(), client);
  }

  // The bands alone, with `text` drawn over them in `colour` at (x, y) as the splash draws text.
  static void reference(Canvas& canvas, const char* text, int x, int y, COLORREF colour) {
    HFONT saved = splashFont;
    splashFont = nullptr;  // no font: the painting stops after the bands
    paint(canvas, false);
    splashFont = saved;
    HGDIOBJ previous = SelectObject(canvas.dc(), splashFont);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), colour);
    ExtTextOutA(canvas.dc(), x, y, 0, nullptr, text, static_cast<UINT>(lstrlenA(text)), nullptr);
    SelectObject(canvas.dc(), previous);
  }

  static SIZE noticeExtent() {
    Canvas canvas(1, 1);
    // The extent depends on the selected font, not on the canvas size, so a single pixel is enough
    // to get a device context.
    HGDIOBJ previous = SelectObject(canvas.dc(), splashFont);
    SIZE extent = {};
    GetTextExtentPoint32A(canvas.dc(), kNotice, lstrlenA(kNotice), &extent);
    SelectObject(canvas.dc(), previous);
    return extent;
  }

  static HWND splash;
};

HWND SplashTest::splash = nullptr;

struct Size {
  int width;
  int height;
};

class SplashBandsTest : public SplashTest, public ::testing::WithParamInterface<Size> {};

TEST_P(SplashBandsTest, BandsCoverEveryRowFromPureBlueToBlack) {
  const Size size = GetParam();
  Canvas canvas(size.width, size.height);
  HFONT saved = splashFont;
  // Without the font no title is drawn, so every sampled column can be held against the plain band
  // colour.
  splashFont = nullptr;
  paint(canvas, false);
  splashFont = saved;

  std::map<uint32_t, int> rowsPerColour;
  for (int y = 0; y < size.height; ++y) {
    const uint32_t expected = bandColour(y, size.height);
    for (int x : {0, size.width / 2, size.width - 1}) {
      ASSERT_EQ(canvas.pixel(x, y), expected) << "row " << y << ", column " << x;
    }
    ++rowsPerColour[expected];
  }
  EXPECT_EQ(canvas.pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(canvas.pixel(0, size.height - 1), 0x000000u);
  // From 256 rows up no band is empty, so all 256 blues must appear; for a lower height the
  // comparison is with itself and holds trivially.
  EXPECT_EQ(rowsPerColour.size(), size.height >= 256 ? 256u : rowsPerColour.size());
  // Rounding down both edges gives a band either the whole quotient or one row more. At height 600
  // band 0 has rows 0 and 1, while band 2 has rows 4 to 6; 768 divides evenly, so each band there
  // has 3.
  for (const auto& [colour, rows] : rowsPerColour) {
    EXPECT_GE(rows, size.height / 256) << "band of blue " << colour;
    EXPECT_LE(rows, size.height / 256 + 1) << "band of blue " << colour;
    if (size.height == 768) {
      EXPECT_EQ(rows, 3) << "band of blue " << colour;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplashBandsTest, ::testing::Values(Size{1024, 768}, Size{800, 600}, Size{333, 601}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(SplashTest, TitleIsWhiteAt40_30OverItsBlackShadowFourPixelsRightAndDown) {
  Canvas splashPicture(1024, 768), white(1024, 768), black(1024, 768);
  paint(splashPicture, false);
  reference(white, kTitle, 40, 30, RGB(255, 255, 255));
  reference(black, kTitle, 44, 34, RGB(0, 0, 0));

  int whitePixels = 0, shadowPixels = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 700; ++x) {
      // A pixel that differs from its band was touched by the text, smoothed edges included.
      const bool inWhite = white.pixel(x, y) != bandColour(y, 768);
      const bool inShadow = black.pixel(x, y) != bandColour(y, 768);
      // Only fully white pixels are compared: a smoothed edge blends with what lies beneath, which
      // is the shadow in the splash but the bare bands in the reference.
      if (white.pixel(x, y) == 0xFFFFFF) {
        ++whitePixels;
        ASSERT_EQ(splashPicture.pixel(x, y), 0xFFFFFFu) << "the white title is drawn last, at " << x << "," << y;
      }
      // Black can only come from the text here, as the bands above row 160 keep a blue of at least
      // 202. Pixels the white title touches are left out because it covers the shadow.
      if (black.pixel(x, y) == 0x000000 && !inWhite) {
        ++shadowPixels;
        ASSERT_EQ(splashPicture.pixel(x, y), 0x000000u) << "shadow at " << x << "," << y;
      }
      if (!inWhite && !inShadow) {
        ASSERT_EQ(splashPicture.pixel(x, y), bandColour(y, 768)) << x << "," << y;
      }
    }
  }
  // The minimum counts keep the test from passing when no text was drawn and the loops compared
  // nothing.
  EXPECT_GT(whitePixels, 100);
  EXPECT_GT(shadowPixels, 20);
}

class SplashNoticeTest : public SplashTest, public ::testing::WithParamInterface<Size> {};

TEST_P(SplashNoticeTest, NoticeIsCentredByHalvingClientAndTextSeparately) {
  const Size size = GetParam();
  const SIZE extent = noticeExtent();
  // Halving separately can differ by a pixel from halving the difference: for a client 1024 wide
  // and a text of, say, 301, it gives 512 - 150 = 362, not 723 / 2 = 361.
  const int x = size.width / 2 - extent.cx / 2;
  const int y = size.height / 2 - extent.cy / 2;
  Canvas with(size.width, size.height), without(size.width, size.height), alone(size.width, size.height);
  paint(with, true);
  paint(without, false);
  reference(alone, kNotice, x, y, RGB(255, 255, 255));

  int noticePixels = 0;
  for (int row = 0; row < size.height; ++row) {
    for (int column = 0; column < size.width; ++column) {
      // Smoothed edges can be compared exactly here, unlike the title's, because the notice lies
      // over the same bands in both pictures.
      if (alone.pixel(column, row) != bandColour(row, size.height)) {
        ASSERT_EQ(with.pixel(column, row), alone.pixel(column, row)) << column << "," << row;
        // Elsewhere the notice must leave the picture unchanged; this is checked below the rows of
        // the title.
        ++noticePixels;
      } else if (row > 160) {
        ASSERT_EQ(with.pixel(column, row), without.pixel(column, row)) << column << "," << row;
      }
    }
  }
  EXPECT_GT(noticePixels, 100);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplashNoticeTest, ::testing::Values(Size{1024, 768}, Size{1023, 767}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(SplashTest, ClassAndWindowAreSetUpAsTheInstallerNeeds) {
  WNDCLASSEXA info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), "TorvixInstaller", &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(info.lpfnWndProc, &splashWindowProc);
  // With no background brush the system erases nothing, so the bands alone must cover the client
  // area.
  EXPECT_EQ(info.hbrBackground, nullptr);
  EXPECT_EQ(info.hCursor, nullptr);
  EXPECT_EQ(info.hIcon, nullptr);
  EXPECT_EQ(info.cbClsExtra, 0);
  EXPECT_EQ(info.cbWndExtra, 0);

  EXPECT_EQ(wintest::windowText(splash), "Torvix Installer");
  // Masking first ignores further style bits that the system may set on the window.
  EXPECT_EQ(GetWindowLongA(splash, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  RECT desktop, window;
  GetClientRect(GetDesktopWindow(), &desktop);
  GetWindowRect(splash, &window);
  EXPECT_EQ(window.right - window.left, desktop.right - desktop.left);
  EXPECT_EQ(window.bottom - window.top, desktop.bottom - desktop.top);
}

// The real window on screen, captured from its client area.
TEST_F(SplashTest, ShownWindowPaintsTheNoticeUntilItIsCleared) {
  ShowWindow(splash, SW_SHOW);
  showWaitNotice = true;
  InvalidateRect(splash, nullptr, FALSE);
  // UpdateWindow has WM_PAINT handled before it returns, so the capture that follows sees the new
  // picture.
  UpdateWindow(splash);
  RECT client;
  GetClientRect(splash, &client);
  const SIZE extent = noticeExtent();
  const int noticeX = client.right / 2 - extent.cx / 2;
  const int noticeY = client.bottom / 2 - extent.cy / 2;

  auto capture = [&](Canvas& canvas) {
    HDC dc = GetDC(splash);
    ASSERT_TRUE(canvas.copyFrom(dc, 0, 0));
    ReleaseDC(splash, dc);
  };
  // Counts white pixels inside the notice's box; the bands contain no white, so a count of 0 means
  // the notice is gone.
  auto whiteInNotice = [&](const Canvas& canvas) {
    int count = 0;
    for (int y = noticeY; y < noticeY + extent.cy; ++y) {
      for (int x = noticeX; x < noticeX + extent.cx; ++x) count += canvas.pixel(x, y) == 0xFFFFFF;
    }
    return count;
  };

  Canvas before(client.right, client.bottom);
  capture(before);
  EXPECT_EQ(before.pixel(client.right / 2, 0), 0x0000FFu);
  EXPECT_EQ(before.pixel(client.right / 2, client.bottom - 1), 0x000000u);
  // Samples every seventh row at the right edge, starting below the title.
  for (int y = 200; y < client.bottom; y += 7) {
    ASSERT_EQ(before.pixel(client.right - 1, y), bandColour(y, client.bottom)) << "row " << y;
  }
  EXPECT_GT(whiteInNotice(before), 100);

  showWaitNotice = false;
  // Clearing the flag repaints nothing by itself; the window must be invalidated for the notice to
  // disappear.
  InvalidateRect(splash, nullptr, FALSE);
  UpdateWindow(splash);
  Canvas after(client.right, client.bottom);
  capture(after);
  EXPECT_EQ(whiteInNotice(after), 0);
  EXPECT_EQ(after.pixel(client.right / 2, client.bottom / 2), bandColour(client.bottom / 2, client.bottom));
  ShowWindow(splash, SW_HIDE);
}

// A dialog owned by the splash, as WinMain runs them.
class OwnedDialog : public ModalDialog {
 public:
  OwnedDialog() : ModalDialog(GetModuleHandleA(nullptr)) {}
  bool advance() override { return false; }
  bool run() override {
    result = runTemplate(IDD_IE_INSTALL);
    return true;
  }
  // Holds a value other than IDCANCEL until runTemplate returns, so a dialog that never ran cannot
  // look cancelled.
  INT_PTR result = -100;
};

TEST_F(SplashTest, CloseRequestCancelsTheRunningDialogAndKeepsTheSplash) {
  splashCloseRequested = false;
  ShowWindow(splash, SW_SHOW);
  OwnedDialog dialog;
  // The close handler asks only dialogs whose owner is the splash to cancel, so the test depends
  // on this link.
  dialog.ownerWindow = splash;
  DialogTestDriver::drive("Torvix Internet Explorer Plugin Installer", [&dialog] { return dialog.run(); },
                          [](DialogTestDriver& driver) {
                            // While the dialog runs the splash is disabled, so only a direct close request (the
                            // task list's) reaches it.
                            SendMessageA(splash, WM_CLOSE, 0, 0);
                            // The handler posts the cancel command instead of sending it, so the
                            // dialog may still be open when SendMessageA returns and its end has
                            // to be awaited.
                            EXPECT_TRUE(DialogTestDriver::waitFor([&driver] { return driver.ended(); }, 5000));
                          });
  EXPECT_EQ(dialog.result, IDCANCEL);
  EXPECT_TRUE(splashCloseRequested);
  // The handler returns without calling DefWindowProcA, whose default for WM_CLOSE would destroy
  // the window.
  EXPECT_TRUE(IsWindow(splash));
  ShowWindow(splash, SW_HIDE);
  splashCloseRequested = false;
}

}  // namespace
