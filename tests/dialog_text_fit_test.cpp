// Every text the installer shows fits its control under the fonts Wine gives this program. Each page of dialogs
// 101, 124 and 125 is shown the way the program shows it (that page's controls visible, carrying the texts the
// program sets on it), and every visible control's text is measured with the control's own font: statics as they
// draw themselves (word-wrapped unless they do not wrap), buttons on one line inside their edges, the group box's
// caption inside its frame, and the selection list's entries beside their check-box image, in the rows the
// program gives them. It runs at 96, 120 and 144 DPI (the dialogs grow with their font, the rows with the DPI).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "resources/resource.h"
#include "shell/selection_dialog.h"
#include "tests/support/win_test_support.h"

namespace {

// Pixels of a push button's frame on each side, inside which its text is drawn.
constexpr int kButtonEdge = 2;

struct Text {
  int id;
  const char* text;
};

struct PageCase {
  const char* name;
  int templateId;
  // The controls the page shows; every other control of the template is hidden.
  std::vector<int> shown;
  // Texts the program sets on the page, over the template's.
  std::vector<Text> texts;
  // Entries of the selection list.
  std::vector<const char*> entries;
};

const char kNetscapeEntry[] = "Torvix Viewer Plugin For Netscape ";
const char kExplorerEntry[] = "Torvix Viewer Plugin For Internet Explorer";

const std::vector<int> kAgreement = {IDC_ADVANCE, IDC_DECLINE, IDC_AGREEMENT_TEXT, IDC_QUESTION};
const std::vector<Text> kYesNo = {{IDC_ADVANCE, "Yes"}, {IDC_DECLINE, "No"}};
const std::vector<Text> kOkCancel = {{IDC_ADVANCE, "Ok"}, {IDC_DECLINE, "Cancel"}};
const std::vector<int> kFinal = {IDC_FINAL_MESSAGE, IDC_FINISH};

std::vector<int> locationPage() {
  std::vector<int> shown = {IDC_ADVANCE, IDC_DECLINE, IDC_PAGE_CAPTION};
  for (int i = 0; i < IDC_LOCATION_COUNT; ++i) {
    shown.push_back(IDC_LOCATION_FIRST + i);
    shown.push_back(IDC_BROWSE_FIRST + i);
  }
  return shown;
}

const PageCase kPages[] = {
    {"NetscapeAgreement", IDD_NETSCAPE_INSTALL, kAgreement, kYesNo, {}},
    {"NetscapeLocations", IDD_NETSCAPE_INSTALL, locationPage(), kOkCancel, {}},
    {"NetscapeProgress", IDD_NETSCAPE_INSTALL, {IDC_PROGRESS_LABEL, IDC_PROGRESS}, {}, {}},
    {"NetscapeComplete", IDD_NETSCAPE_INSTALL, kFinal, {}, {}},
    {"NetscapeNoLocations", IDD_NETSCAPE_INSTALL, kFinal, {{IDC_FINAL_MESSAGE, "No install locations selected!"}}, {}},
    {"IEAgreement", IDD_IE_INSTALL, kAgreement, kYesNo, {}},
    {"IEConfirmation", IDD_IE_INSTALL, {IDC_ADVANCE, IDC_DECLINE, IDC_PAGE_CAPTION}, kOkCancel, {}},
    {"IEComplete", IDD_IE_INSTALL, kFinal, {}, {}},
    {"Selection", IDD_SELECTION, {IDC_ADVANCE, IDC_DECLINE, IDC_COMPONENT_LIST, IDC_STATIC}, {},
     {kNetscapeEntry, kExplorerEntry}},
};

// The selection list's rows as the program lays them out at this display's DPI: their height and the x, in the
// list's client area, at which their text starts (after the check-box image and its gap).
const SelectionDialog& selectionLayout() {
  static const SelectionDialog layout(GetModuleHandleA(nullptr));
  return layout;
}

INT_PTR CALLBACK quietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

std::string windowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string className(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Dialog templates store 16-bit ids: the group box's -1 comes back as 0xFFFF.
bool sameId(int a, int b) { return LOWORD(a) == LOWORD(b); }

std::vector<HWND> children(HWND dialog) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    found.push_back(child);
  }
  return found;
}

// A control's device context with the control's own font selected.
class ControlFont {
 public:
  explicit ControlFont(HWND control) : control(control), dc(GetDC(control)) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    previous = SelectObject(dc, font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  }
  ~ControlFont() {
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
  }
  ControlFont(const ControlFont&) = delete;
  ControlFont& operator=(const ControlFont&) = delete;

  HDC get() const { return dc; }
  std::string face() const {
    char name[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof name, name);
    return name;
  }
  SIZE extent(const std::string& text) const {
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
  }
  // The rectangle DrawText needs for `text` laid out `width` pixels wide with `flags`.
  SIZE laidOut(const std::string& text, int width, UINT flags) const {
    RECT box = {0, 0, width, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box, flags | DT_CALCRECT);
    return SIZE{box.right - box.left, box.bottom - box.top};
  }

 private:
  HWND control;
  HDC dc;
  HGDIOBJ previous;
};

struct Misfit {
  std::string what;
  SIZE needed;
  SIZE room;
};

std::string describe(const Misfit& misfit) {
  return misfit.what + ": needs " + std::to_string(misfit.needed.cx) + " x " + std::to_string(misfit.needed.cy) +
         " pixels, has " + std::to_string(misfit.room.cx) + " x " + std::to_string(misfit.room.cy);
}

bool fits(SIZE needed, SIZE room) { return needed.cx <= room.cx && needed.cy <= room.cy; }

SIZE clientSize(HWND control) {
  RECT client = {};
  GetClientRect(control, &client);
  return SIZE{client.right, client.bottom};
}

// The DrawText flags a static control lays its text out with; false for statics that show no text.
bool staticTextFlags(LONG style, UINT* flags) {
  UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  switch (style & SS_TYPEMASK) {
    case SS_LEFT: *flags = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | prefix; return true;
    case SS_CENTER: *flags = DT_CENTER | DT_EXPANDTABS | DT_WORDBREAK | prefix; return true;
    case SS_RIGHT: *flags = DT_RIGHT | DT_EXPANDTABS | DT_WORDBREAK | prefix; return true;
    case SS_LEFTNOWORDWRAP: *flags = DT_LEFT | DT_EXPANDTABS | prefix; return true;
    case SS_SIMPLE: *flags = DT_LEFT | DT_SINGLELINE | prefix; return true;
    default: return false;
  }
}

// Every text of `control` that does not fit, measured with its own font.
std::vector<Misfit> misfitsOf(HWND control) {
  std::vector<Misfit> misfits;
  const std::string kind = className(control);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  const std::string text = windowText(control);
  const ControlFont font(control);
  const std::string label = kind + " " + std::to_string(static_cast<short>(GetDlgCtrlID(control))) + " \"" + text +
                            "\" (font " + font.face() + ")";
  const SIZE room = clientSize(control);
  auto check = [&](const std::string& what, SIZE needed, SIZE space) {
    if (!fits(needed, space)) misfits.push_back(Misfit{what, needed, space});
  };

  if (kind == "Static") {
    UINT flags = 0;
    if (!text.empty() && staticTextFlags(style, &flags)) {
      check(label + ", " + std::to_string(font.extent(text).cx) + " pixels on one line",
            font.laidOut(text, room.cx, flags), room);
    }
  } else if (kind == "Button") {
    const LONG type = style & BS_TYPEMASK;
    if (type == BS_GROUPBOX) {
      // The caption sits on the top edge of the frame, a character's width in from either side.
      TEXTMETRICA metrics = {};
      GetTextMetricsA(font.get(), &metrics);
      check(label, font.extent(text), SIZE{room.cx - 2 * metrics.tmAveCharWidth, room.cy});
    } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      check(label, font.laidOut(text, 0, DT_CENTER | DT_SINGLELINE),
            SIZE{room.cx - 2 * kButtonEdge, room.cy - 2 * kButtonEdge});
    }
  } else if (kind == "ListBox") {
    const LRESULT count = SendMessageA(control, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      std::vector<char> entry(static_cast<size_t>(SendMessageA(control, LB_GETTEXTLEN, i, 0)) + 1, '\0');
      SendMessageA(control, LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
      RECT item = {};
      SendMessageA(control, LB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item));
      const SIZE needed = font.extent(entry.data());
      check(label + " entry \"" + entry.data() + "\"", SIZE{selectionLayout().textLeft() + needed.cx, needed.cy},
            SIZE{room.cx, item.bottom - item.top});
    }
  }
  // Edits scroll their text and the progress bar shows none.
  return misfits;
}

// The dialog templates, each created once, modeless in this process, and shown page by page as the program shows
// it. (Created once: taking a shown window down costs Wine a two-second wait for a window manager when there is
// none.)
class TemplateWindows {
 public:
  // Shows `page` on its template's window: the page's controls visible with the template's texts and the page's
  // own, the others hidden. Null when the template cannot be created.
  static HWND show(const PageCase& page) {
    Window* window = windowOf(page.templateId);
    if (window == nullptr) return nullptr;
    for (const auto& child : window->templateTexts) {
      bool shown = false;
      for (int id : page.shown) shown = shown || sameId(GetDlgCtrlID(child.first), id);
      ShowWindow(child.first, shown ? SW_SHOWNA : SW_HIDE);
      SetWindowTextA(child.first, child.second.c_str());
    }
    for (const Text& text : page.texts) SetDlgItemTextA(window->handle, text.id, text.text);
    SendDlgItemMessageA(window->handle, IDC_COMPONENT_LIST, LB_RESETCONTENT, 0, 0);
    for (const char* entry : page.entries) {
      // The list is owner-drawn with variable heights: each entry is as tall as the program measures it (16 at 96
      // DPI).
      const LRESULT index =
          SendDlgItemMessageA(window->handle, IDC_COMPONENT_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
      SendDlgItemMessageA(window->handle, IDC_COMPONENT_LIST, LB_SETITEMHEIGHT, index,
                          selectionLayout().rowHeight());
    }
    ShowWindow(window->handle, SW_SHOW);
    UpdateWindow(window->handle);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return window->handle;
  }

  static void destroyAll() {
    for (Window& window : windows()) DestroyWindow(window.handle);
    windows().clear();
  }

 private:
  struct Window {
    int templateId;
    HWND handle;
    std::vector<std::pair<HWND, std::string>> templateTexts;
  };

  static std::vector<Window>& windows() {
    static std::vector<Window> all;
    return all;
  }

  static Window* windowOf(int templateId) {
    for (Window& window : windows()) {
      if (window.templateId == templateId) return &window;
    }
    HWND handle =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId), nullptr, &quietDialogProc, 0);
    if (handle == nullptr) return nullptr;
    Window window = {templateId, handle, {}};
    for (HWND child : children(handle)) window.templateTexts.emplace_back(child, windowText(child));
    windows().push_back(window);
    return &windows().back();
  }
};

class DialogTextFitTest : public ::testing::TestWithParam<PageCase> {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }
  static void TearDownTestSuite() { TemplateWindows::destroyAll(); }
};

// The prefix gives this run the display scale it was started for, so each run measures at its own DPI.
TEST_F(DialogTextFitTest, RunsAtTheDisplayScaleItWasStartedFor) {
  if (wintest::intendedDpi() == 0) GTEST_SKIP() << "TORVIX_TEST_DPI not given";
  EXPECT_EQ(wintest::screenDpi(), wintest::intendedDpi());
}

TEST_P(DialogTextFitTest, EveryShownTextFitsItsControl) {
  const PageCase& page = GetParam();
  HWND dialog = TemplateWindows::show(page);
  ASSERT_NE(dialog, nullptr) << "dialog template " << page.templateId << " cannot be created";
  int measured = 0;
  for (HWND child : children(dialog)) {
    if (!IsWindowVisible(child)) continue;
    ++measured;
    for (const Misfit& misfit : misfitsOf(child)) ADD_FAILURE() << describe(misfit);
  }
  EXPECT_EQ(measured, static_cast<int>(page.shown.size())) << "the page shows other controls than its own";
}

// Names the page in gtest's messages.
void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }

INSTANTIATE_TEST_SUITE_P(Pages, DialogTextFitTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& info) { return info.param.name; });

// The measuring itself: a one-line label whose words wrap onto a second line, a word wider than its label and a
// button narrower than its text are caught; short texts are not.
TEST_F(DialogTextFitTest, MeasuringCatchesTextsCutOffAndPassesTextsThatFit) {
  const PageCase page = {"", IDD_IE_INSTALL, {IDC_PAGE_CAPTION, IDC_ADVANCE}, {}, {}};
  HWND dialog = TemplateWindows::show(page);
  ASSERT_NE(dialog, nullptr);
  HWND label = GetDlgItem(dialog, IDC_PAGE_CAPTION);
  HWND button = GetDlgItem(dialog, IDC_ADVANCE);

  struct Case {
    HWND control;
    std::string text;
    bool fits;
  };
  const std::string manyWords = "Click OK to install the internet explorer plugin on your system, and then once more";
  const Case cases[] = {
      {label, "Click OK", true},
      {label, manyWords + " " + manyWords, false},
      {label, "Clicking" + std::string(60, 'K'), false},
      {button, "OK", true},
      {button, "A button text far too long for it", false},
  };
  for (const Case& c : cases) {
    SetWindowTextA(c.control, c.text.c_str());
    EXPECT_EQ(misfitsOf(c.control).empty(), c.fits) << c.text;
  }
}

}  // namespace
