// The installer at the display scale of its prefix (run at 96, 120 and 144 DPI): the program's manifest declares it
// system-DPI-aware; the check list's rows hold their box and their whole text without overlapping; the splash's
// texts lie inside the screen, the title's font and shadow grown with the DPI.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "resources/resource.h"
#include "shell/selection_dialog.h"
#include "shell/splash_window.h"
#include "tests/support/dialog_test_driver.h"
#include "tests/support/win_test_support.h"

namespace {

using shell_test::Canvas;

const char kNetscapeEntry[] = "Torvix Viewer Plugin For Netscape ";
const char kExplorerEntry[] = "Torvix Viewer Plugin For Internet Explorer";
constexpr uint32_t kWhite = 0xFFFFFF;

// `pixels` at 96 DPI as they should come out at this run's DPI.
int scaled(int pixels) { return MulDiv(pixels, wintest::screenDpi(), 96); }

// The bounding box of the pixels in `area` for which `ink(x, y)` holds, and how many there are.
struct Ink {
  RECT box = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  int count = 0;

  template <class IsInk>
  static Ink find(RECT area, IsInk ink) {
    Ink found;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (!ink(x, y)) continue;
        ++found.count;
        found.box = {std::min<LONG>(found.box.left, x), std::min<LONG>(found.box.top, y),
                     std::max<LONG>(found.box.right, x + 1), std::max<LONG>(found.box.bottom, y + 1)};
      }
    }
    return found;
  }
  LONG width() const { return box.right - box.left; }
  LONG height() const { return box.bottom - box.top; }
};

TEST(DisplayScaleTest, RunsAtTheDisplayScaleItWasStartedFor) {
  if (wintest::intendedDpi() == 0) GTEST_SKIP() << "TORVIX_TEST_DPI not given";
  EXPECT_EQ(wintest::screenDpi(), wintest::intendedDpi());
}

// Read as Windows reads it when the program starts: the activation context of its manifest resource.
TEST(DisplayScaleTest, TheProgramsManifestDeclaresItSystemDpiAware) {
  using QuerySettings = BOOL(WINAPI*)(DWORD, HANDLE, PCWSTR, PCWSTR, PWSTR, SIZE_T, SIZE_T*);
  const auto query = reinterpret_cast<QuerySettings>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryActCtxSettingsW")));
  ASSERT_NE(query, nullptr);
  const std::string program = wintest::winePath(TORVIX_SETUP_PATH);
  ACTCTXA context = {};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = program.c_str();
  context.lpResourceName = MAKEINTRESOURCEA(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
  HANDLE handle = CreateActCtxA(&context);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "no manifest in " << program;

  struct Setting {
    const wchar_t* name;
    const wchar_t* value;  // null: not declared
  };
  // System awareness only: a per-monitor setting would override it on Windows 10 and later.
  const Setting settings[] = {{L"dpiAware", L"true"}, {L"dpiAwareness", nullptr}};
  for (const Setting& setting : settings) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    const BOOL found = query(0, handle, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", setting.name, value,
                             sizeof value / sizeof value[0], &written);
    if (setting.value == nullptr) {
      EXPECT_FALSE(found && value[0] != 0) << "declares a per-monitor awareness";
    } else {
      ASSERT_TRUE(found) << "no dpiAware setting in the windowsSettings of the manifest";
      EXPECT_EQ(std::wstring(value), setting.value);
    }
  }
  ReleaseActCtx(handle);
}

// The check list painted into a bitmap (WM_PRINTCLIENT: the list sends WM_DRAWITEM with this DC).
class ListPicture : public Canvas {
 public:
  explicit ListPicture(HWND list) : Canvas(clientOf(list).right, clientOf(list).bottom) {
    RECT all = {0, 0, width(), height()};
    FillRect(dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SendMessageA(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc()), PRF_CLIENT);
  }
  static RECT clientOf(HWND list) {
    RECT client = {};
    GetClientRect(list, &client);
    return client;
  }
};

// How many pixels `text` inks in `font`, drawn alone on white with room all round.
int inkOfText(HFONT font, const char* text) {
  Canvas canvas(1200, 200);
  RECT all = {0, 0, canvas.width(), canvas.height()};
  FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HGDIOBJ previous = SelectObject(canvas.dc(), font);
  TextOutA(canvas.dc(), 20, 50, text, lstrlenA(text));
  SelectObject(canvas.dc(), previous);
  return Ink::find(all, [&](int x, int y) { return canvas.pixel(x, y) != kWhite; }).count;
}

TEST(DisplayScaleTest, CheckListRowsHoldTheirBoxAndWholeTextWithoutOverlapping) {
  SelectionDialog dialog(GetModuleHandleA(nullptr));
  const char* entries[] = {kNetscapeEntry, kExplorerEntry};
  dialog.addItem(entries[0], true);
  dialog.addItem(entries[1], false);
  DialogTestDriver::drive(
      "Select items to install", [&dialog] { return dialog.run(); },
      [&](DialogTestDriver& driver) {
        HWND list = driver.control(IDC_COMPONENT_LIST);
        const RECT client = ListPicture::clientOf(list);
        const HFONT font = reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0));
        TEXTMETRICA metrics = {};
        {
          Canvas measure(1, 1);
          HGDIOBJ previous = SelectObject(measure.dc(), font);
          GetTextMetricsA(measure.dc(), &metrics);
          SelectObject(measure.dc(), previous);
        }
        const ListPicture picture(list);
        // The grey ring of the 13-pixel box image is 11 pixels across at 96 DPI.
        const double ring = 11.0 * wintest::screenDpi() / 96;

        RECT above = {0, 0, 0, 0};
        for (int i = 0; i < 2; ++i) {
          SCOPED_TRACE(entries[i]);
          RECT row = {};
          SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&row));
          EXPECT_GE(row.top, above.bottom) << "row " << i << " overlaps the row above it";
          EXPECT_GE(row.bottom - row.top, metrics.tmHeight) << "a row lower than its text";
          above = row;

          // Left to right: the box's ink, a white gap, then the text's ink, all inside the row.
          const RECT band = {0, row.top, client.right, std::min(row.bottom, client.bottom)};
          auto inked = [&](int x, int y) { return picture.pixel(x, y) != kWhite; };
          const Ink first = Ink::find(band, inked);
          ASSERT_GT(first.count, 0) << "nothing drawn in row " << i;
          int gap = first.box.left;
          while (gap < band.right && Ink::find({gap, band.top, gap + 1, band.bottom}, inked).count > 0) ++gap;
          const Ink box = Ink::find({band.left, band.top, gap, band.bottom}, inked);
          const Ink text = Ink::find({gap, band.top, band.right, band.bottom}, inked);
          EXPECT_NEAR(box.width(), ring, 1.5) << "box ring width";
          EXPECT_NEAR(box.height(), ring, 1.5) << "box ring height";
          EXPECT_GT(box.box.top, row.top);
          EXPECT_LT(box.box.bottom, row.bottom);
          // Every pixel the text inks alone shows in its row: none cut off by the row's or the list's edges, none
          // added by a neighbour drawn over it.
          EXPECT_EQ(text.count, inkOfText(font, entries[i])) << "the text's ink in its row";
          EXPECT_GT(text.box.left, box.box.right) << "the text touches the box";
          EXPECT_LT(text.box.right, client.right);
        }
        driver.click(IDC_ADVANCE);
      });
}

// The splash painted for a client area the size of the screen onto a canvas with a margin of half a screen all
// round, so that whatever a text draws beyond the screen shows.
class SplashPicture : public Canvas {
 public:
  SplashPicture(bool notice, bool texts) : Canvas(2 * screenWidth(), 2 * screenHeight()) {
    showWaitNotice = notice;
    HFONT font = splashFont;
    if (!texts) splashFont = nullptr;  // without a font the painting stops after the bands
    SetViewportOrgEx(dc(), screen().left, screen().top, nullptr);
    paintSplash(dc(), RECT{0, 0, screenWidth(), screenHeight()});
    SetViewportOrgEx(dc(), 0, 0, nullptr);
    splashFont = font;
  }
  // Where the screen lies on the canvas.
  static RECT screen() {
    return RECT{screenWidth() / 2, screenHeight() / 2, screenWidth() / 2 + screenWidth(),
                screenHeight() / 2 + screenHeight()};
  }

 private:
  static int screenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
  static int screenHeight() { return GetSystemMetrics(SM_CYSCREEN); }
};

TEST(DisplayScaleTest, SplashTextsLieInsideTheScreenWithTitleAndShadowGrownWithTheDpi) {
  registerSplashClass(GetModuleHandleA(nullptr));
  HWND splash = createSplashWindow(GetModuleHandleA(nullptr));
  ASSERT_NE(splash, nullptr);
  ASSERT_NE(splashFont, nullptr);
  {
    Canvas measure(1, 1);
    HGDIOBJ previous = SelectObject(measure.dc(), splashFont);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(measure.dc(), &metrics);
    SelectObject(measure.dc(), previous);
    EXPECT_NEAR(metrics.tmHeight, scaled(50), 1) << "the title's cell height";
  }

  const SplashPicture bands(false, false);
  const RECT everywhere = {0, 0, bands.width(), bands.height()};
  const RECT screen = SplashPicture::screen();
  for (bool notice : {false, true}) {
    SCOPED_TRACE(notice ? "with the wait notice" : "title alone");
    const SplashPicture picture(notice, true);
    const Ink ink = Ink::find(everywhere, [&](int x, int y) { return picture.pixel(x, y) != bands.pixel(x, y); });
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.box.left, screen.left);
    EXPECT_GE(ink.box.top, screen.top);
    EXPECT_LE(ink.box.right, screen.right);
    EXPECT_LE(ink.box.bottom, screen.bottom);
    if (notice) continue;

    // The shadow shows where the white title does not cover it, so it reaches past the title by its offset.
    const Ink title = Ink::find(everywhere, [&](int x, int y) { return picture.pixel(x, y) == kWhite; });
    const Ink shadow =
        Ink::find(everywhere, [&](int x, int y) { return picture.pixel(x, y) == 0 && bands.pixel(x, y) != 0; });
    ASSERT_GT(title.count, 100);
    ASSERT_GT(shadow.count, 20);
    EXPECT_EQ(shadow.box.right - title.box.right, scaled(4)) << "the shadow's offset to the right";
    EXPECT_EQ(shadow.box.bottom - title.box.bottom, scaled(4)) << "the shadow's offset down";
  }
  DestroyWindow(splash);
}

}  // namespace
