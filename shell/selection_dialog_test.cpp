// The component selection dialog driven under Wine as the user sees it: template 125, its owner-drawn check list
// and the two check-box bitmaps.
#include "shell/selection_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "tests/support/win_test_support.h"

namespace {

// Must match the caption that onInitDialog sets.
const char kCaption[] = "Select items to install";
const char kNetscapeEntry[] = "Torvix Viewer Plugin For Netscape ";
const char kExplorerEntry[] = "Torvix Viewer Plugin For Internet Explorer";

// One string for each pixel row, top first, and one letter for each pixel: W white, G grey, K
// black. The same tables serve for the painted list and for the stored bitmaps.
const char* const kUncheckedRows[13] = {
    "WWWWWWWWWWWWW", "WGGGGGGGGGGGW", "WGWWWWWWWWWGW", "WGWWWWWWWWWGW", "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW", "WGWWWWWWWWWGW", "WGWWWWWWWWWGW", "WGWWWWWWWWWGW", "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW", "WGGGGGGGGGGGW", "WWWWWWWWWWWWW",
};
// Differs from the unchecked table only by the black tick, which lies within rows 3 to 9 and
// columns 3 to 9.
const char* const kCheckedRows[13] = {
    "WWWWWWWWWWWWW", "WGGGGGGGGGGGW", "WGWWWWWWWWWGW", "WGWWWWWWWKWGW", "WGWWWWWWKKWGW",
    "WGWKWWWKKKWGW", "WGWKKWKKKWWGW", "WGWKKKKKWWWGW", "WGWWKKKWWWWGW", "WGWWWKWWWWWGW",
    "WGWWWWWWWWWGW", "WGGGGGGGGGGGW", "WWWWWWWWWWWWW",
};

// K takes the default branch. Red, green and blue are equal in all three colours, so a comparison
// would not notice swapped channels; the palette check further down does.
uint32_t colourOf(char letter) {
  switch (letter) {
    case 'W': return 0xFFFFFF;
    case 'G': return 0x808080;
    default: return 0x000000;
  }
}

HWND listOf(DialogTestDriver& driver) { return driver.control(IDC_COMPONENT_LIST); }

// LB_SETCURSEL does not notify the parent, so the notification is sent by hand. One call is thus
// one flip.
void selectByMessage(DialogTestDriver& driver, int index) {
  SendMessageA(listOf(driver), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  driver.command(IDC_COMPONENT_LIST, LBN_SELCHANGE);
}

// Goes through the list's own mouse handling, so the list itself sends the notification. The
// item's rectangle is in the list's client coordinates, as the mouse messages need: with 16-pixel
// rows, entry 1 is hit at y = (16 + 32) / 2 = 24.
void clickItem(DialogTestDriver& driver, int index) {
  RECT item = {};
  SendMessageA(listOf(driver), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageA(listOf(driver), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(listOf(driver), WM_LBUTTONUP, 0, at);
}

// The last argument is the key data: a repeat count of 1, and for the release also the two top
// bits that mark a key going up after being down.
void pressKey(DialogTestDriver& driver, WPARAM key) {
  SendMessageA(listOf(driver), WM_KEYDOWN, key, 1);
  SendMessageA(listOf(driver), WM_KEYUP, key, 0xC0000001);
}

// Gives each test a fresh dialog with two checked entries. The dialog object outlives the window,
// so the flags can be read after the run.
class SelectionDialogTest : public ::testing::Test {
 protected:
  SelectionDialogTest() : dialog(GetModuleHandleA(nullptr)) {
    dialog.addItem(kNetscapeEntry, true);
    dialog.addItem(kExplorerEntry, true);
  }

  // The script works on the open dialog and has to end it, since run() is modal.
  bool drive(const std::function<void(DialogTestDriver&)>& script) {
    return DialogTestDriver::drive(kCaption, [this] { return dialog.run(); }, script);
  }

  SelectionDialog dialog;
};

TEST_F(SelectionDialogTest, ShowsCaptionEntriesAndItemHeightAndContinuesWithBothChecked) {
  const bool continued = drive([this](DialogTestDriver& driver) {
    EXPECT_EQ(wintest::windowText(driver.window()), kCaption);
    HWND list = listOf(driver);
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
    const char* expected[] = {kNetscapeEntry, kExplorerEntry};
    for (int i = 0; i < 2; ++i) {
      char text[300] = {};
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      EXPECT_EQ(std::string(text), expected[i]) << "entry " << i;
      // 16 is the default boxHeight of 12 plus the 4 that onMeasureItem adds.
      EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0), 16) << "entry " << i;
      // The item data is the bitmap handle itself, so comparing handles tells which state a row
      // shows.
      EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0),
                reinterpret_cast<LRESULT>(dialog.checkedBitmap));
    }
    EXPECT_EQ(driver.text(IDC_ADVANCE), "Continue");
    EXPECT_EQ(driver.text(IDC_DECLINE), "Cancel");
    driver.click(IDC_ADVANCE);
  });
  EXPECT_TRUE(continued);
  EXPECT_TRUE(dialog.isChecked(0));
  EXPECT_TRUE(dialog.isChecked(1));
}

// One way of using the list and of leaving the dialog. expectChecked is compared twice: with the
// bitmaps shown while the dialog is open, and with isChecked() after it has gone.
struct FlipCase {
  const char* name;
  std::function<void(DialogTestDriver&)> actions;
  int endingButton;  // IDC_ADVANCE, IDC_DECLINE, or 0 for the close box
  bool expectContinued;
  bool expectChecked[2];
};

// Taking over the fixture means that every case starts with both entries checked.
class SelectionFlipTest : public SelectionDialogTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(SelectionFlipTest, EndsWithTheFlagsTheUserSees) {
  const FlipCase& flip = GetParam();
  const bool continued = drive([this, &flip](DialogTestDriver& driver) {
    flip.actions(driver);
    // The list shows each entry's state through its item data.
    for (int i = 0; i < 2; ++i) {
      HBITMAP shown = reinterpret_cast<HBITMAP>(SendMessageA(listOf(driver), LB_GETITEMDATA, i, 0));
      EXPECT_EQ(shown, flip.expectChecked[i] ? dialog.checkedBitmap : dialog.uncheckedBitmap) << "entry " << i;
    }
    if (flip.endingButton == 0) {
      // The close box is reached through the system command, as in a user's click on it, and not
      // through a control of the dialog.
      SendMessageA(driver.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      driver.click(flip.endingButton);
    }
  });
  EXPECT_EQ(continued, flip.expectContinued);
  // Read after cancelled runs too: cancelling does not undo the flips.
  EXPECT_EQ(dialog.isChecked(0), flip.expectChecked[0]);
  EXPECT_EQ(dialog.isChecked(1), flip.expectChecked[1]);
}

// Both entries start checked, so an odd number of flips leaves an entry unchecked and an even
// number restores it.
const FlipCase kFlipCases[] = {
    {"NothingChangedContinue", [](DialogTestDriver&) {}, IDC_ADVANCE, true, {true, true}},
    {"SelectionMessageFlipsSecond", [](DialogTestDriver& d) { selectByMessage(d, 1); }, IDC_ADVANCE, true,
     {true, false}},
    {"BothUncheckedContinue",
     [](DialogTestDriver& d) {
       selectByMessage(d, 0);
       selectByMessage(d, 1);
     },
     IDC_ADVANCE, true, {false, false}},
    {"ClickFlipsTheClickedEntry", [](DialogTestDriver& d) { clickItem(d, 1); }, IDC_ADVANCE, true, {true, false}},
    {"ArrowKeysFlipEveryEntryLandedOn",
     [](DialogTestDriver& d) {
       // The click unchecks entry 0, Down lands on entry 1 and unchecks it, and Up lands on entry
       // 0 again and checks it: true, false.
       clickItem(d, 0);
       pressKey(d, VK_DOWN);
       pressKey(d, VK_UP);
     },
     IDC_ADVANCE, true, {true, false}},
    {"DoubleClickNotificationAloneChangesNothing",
     [](DialogTestDriver& d) {
       // Selects without a notification, so the double-click code is the only one that onCommand
       // gets from this script.
       SendMessageA(listOf(d), LB_SETCURSEL, 0, 0);
       d.command(IDC_COMPONENT_LIST, LBN_DBLCLK);
     },
     IDC_ADVANCE, true, {true, true}},
    {"SelectionChangeWithoutSelectionChangesNothing",
     [](DialogTestDriver& d) {
       // Index -1 clears the selection; LB_GETCURSEL then answers LB_ERR and onCommand returns
       // before touching a flag.
       SendMessageA(listOf(d), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
       d.command(IDC_COMPONENT_LIST, LBN_SELCHANGE);
     },
     IDC_ADVANCE, true, {true, true}},
    {"CancelAfterFlipKeepsTheFlagsReadable", [](DialogTestDriver& d) { selectByMessage(d, 0); }, IDC_DECLINE, false,
     {false, true}},
    {"CloseBoxCancels", [](DialogTestDriver& d) { selectByMessage(d, 1); }, 0, false, {true, false}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectionFlipTest, ::testing::ValuesIn(kFlipCases),
                         [](const ::testing::TestParamInfo<FlipCase>& info) { return info.param.name; });

TEST_F(SelectionDialogTest, EscapeCancels) {
  const bool continued = drive([](DialogTestDriver& driver) {
    // The dialog manager turns Escape into this command, which is sent here directly. Waiting for
    // the end inside the script shows that the command alone closed the dialog.
    SendMessageA(driver.window(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(DialogTestDriver::waitFor([&driver] { return driver.ended(); }));
  });
  EXPECT_FALSE(continued);
}

// The list painted into a bitmap (WM_PRINTCLIENT, which makes the list send WM_DRAWITEM with our DC).
class ListPicture : public shell_test::Canvas {
 public:
  // The canvas takes the size of the list's client area, so list coordinates are also picture
  // coordinates.
  explicit ListPicture(HWND list) : Canvas(clientWidth(list), clientHeight(list)) {
    RECT all = {0, 0, width(), height()};
    // onDrawItem paints no background, and firstInk counts whatever is not white as ink, so the
    // canvas must start white.
    FillRect(dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SendMessageA(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc()), PRF_CLIENT);
  }

  // Compares the 13 x 13 box drawn for the entry whose item starts at row `top`.
  void expectBox(int top, const char* const (&rows)[13], const char* what) const {
    for (int y = 0; y < 13; ++y) {
      for (int x = 0; x < 13; ++x) {
        // The offsets 3 and 1 are those at which onDrawItem copies the bitmap into the row.
        ASSERT_EQ(pixel(3 + x, top + 1 + y), colourOf(rows[y][x]))
            << what << ": pixel " << x << "," << y << " of the box";
      }
    }
  }

  // The leftmost column in [from, width) of rows [top, top + 16) that is not white; -1 when all are.
  int firstInk(int top, int from) const {
    // Columns form the outer loop, so the first hit is the leftmost one whatever its row.
    for (int x = from; x < width(); ++x) {
      for (int y = top; y < top + 16; ++y) {
        if (pixel(x, y) != 0xFFFFFF) return x;
      }
    }
    return -1;
  }

 private:
  // A client rectangle starts at 0, 0, so its right edge is the width and, in the next method, its
  // bottom edge the height.
  static int clientWidth(HWND list) {
    RECT r;
    GetClientRect(list, &r);
    return r.right;
  }
  static int clientHeight(HWND list) {
    RECT r;
    GetClientRect(list, &r);
    return r.bottom;
  }
};

TEST_F(SelectionDialogTest, DrawsTheStateBoxAndTheTextOfEachEntry) {
  drive([](DialogTestDriver& driver) {
    HWND list = listOf(driver);
    {
      ListPicture picture(list);
      picture.expectBox(0, kCheckedRows, "entry 0 checked");
      // Rows are 16 pixels high, so entry 1 starts at row 16.
      picture.expectBox(16, kCheckedRows, "entry 1 checked");
      // The text starts at x = 18 from the list's edge, after the box and its margin.
      EXPECT_GE(picture.firstInk(0, 3 + 13), 18);
      // The search starts at column 16, just right of the box. A row without text gives -1 and
      // fails the lower bound; this upper one catches text drawn too far right.
      EXPECT_LT(picture.firstInk(0, 3 + 13), 30);
      EXPECT_GE(picture.firstInk(16, 3 + 13), 18);
    }
    selectByMessage(driver, 1);
    {
      // A new picture is needed, as the first holds the state before the flip.
      ListPicture picture(list);
      picture.expectBox(0, kCheckedRows, "entry 0 still checked");
      // The selected entry's only mark is a focus frame over its box, so only the box's outer ring may differ.
      for (int y = 1; y < 12; ++y) {
        // Columns and rows 0 and 12 are left out, where the 13 x 13 focus frame runs.
        for (int x = 1; x < 12; ++x) {
          ASSERT_EQ(picture.pixel(3 + x, 16 + 1 + y), colourOf(kUncheckedRows[y][x])) << x << "," << y;
        }
      }
    }
    driver.click(IDC_ADVANCE);
  });
}

TEST_F(SelectionDialogTest, RefusesEntriesBeyondTheTableAndOverlongTexts) {
  // Separate dialogs, because the fixture's already holds two entries.
  SelectionDialog full(GetModuleHandleA(nullptr));
  for (int i = 0; i < SelectionDialog::kMaxItems; ++i) EXPECT_TRUE(full.addItem("entry", i % 2 == 0));
  EXPECT_FALSE(full.addItem("one too many", true));
  EXPECT_EQ(full.count(), SelectionDialog::kMaxItems);
  // Index 10 is the first past the table, and with ten entries the count check in isChecked()
  // rejects it.
  EXPECT_FALSE(full.isChecked(SelectionDialog::kMaxItems));
  EXPECT_FALSE(full.isChecked(-1));

  SelectionDialog lengths(GetModuleHandleA(nullptr));
  EXPECT_TRUE(lengths.addItem(std::string(259, 'x').c_str(), true));
  EXPECT_FALSE(lengths.addItem(std::string(260, 'x').c_str(), true));
  // The refused text must not have taken a place in the table.
  EXPECT_EQ(lengths.count(), 1);
}

// Bitmaps 127 and 128 as stored: 13 x 13, 4 bits per pixel, the standard 16-colour palette, the rows of the table.
struct BitmapCase {
  int id;
  const char* const* rows;
};

class CheckBitmapTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(CheckBitmapTest, IsThirteenByThirteenAtFourBitsWithTheTableRows) {
  const BitmapCase& bitmap = GetParam();
  HMODULE self = GetModuleHandleA(nullptr);
  // The type is given by number in its narrow form, since RT_BITMAP follows the UNICODE setting.
  HRSRC resource = FindResourceA(self, MAKEINTRESOURCEA(bitmap.id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  ASSERT_NE(resource, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(self, resource)));
  ASSERT_NE(bytes, nullptr);
  BITMAPINFOHEADER header;
  // A bitmap resource starts with this header, without the file header that a .bmp file has in
  // front.
  std::memcpy(&header, bytes, sizeof header);
  EXPECT_EQ(header.biWidth, 13);
  EXPECT_EQ(header.biHeight, 13);
  EXPECT_EQ(header.biBitCount, 4);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  const uint32_t standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  const uint8_t* palette = bytes + header.biSize;
  uint32_t colours[16];
  for (int i = 0; i < 16; ++i) {
    // Palette entries are stored as blue, green, red and an unused byte: 00 00 80 00 becomes
    // 0x800000, entry 1 of the standard table.
    colours[i] = static_cast<uint32_t>(palette[4 * i + 2]) << 16 | static_cast<uint32_t>(palette[4 * i + 1]) << 8 |
                 palette[4 * i];
    EXPECT_EQ(colours[i], standard[i]) << "palette entry " << i;
  }
  const uint8_t* pixels = palette + 16 * 4;
  const int stride = 8;  // 13 nibbles, padded to 4 bytes
  for (int row = 0; row < 13; ++row) {
    // The top row is stored last: row 0 is found at 12 * 8 = 96 bytes, row 12 at 0.
    const uint8_t* line = pixels + (12 - row) * stride;  // bottom-up
    for (int x = 0; x < 13; ++x) {
      // Each byte holds two pixels, the left one in the high half: x = 4 is the high half of byte
      // 2, x = 5 its low half.
      const int index = x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0x0F;
      ASSERT_EQ(colours[index], colourOf(bitmap.rows[row][x])) << "row " << row << ", column " << x;
    }
  }
}

// Ties each resource id to its table, so swapped bitmaps would fail here.
INSTANTIATE_TEST_SUITE_P(Bitmaps, CheckBitmapTest,
                         ::testing::Values(BitmapCase{IDB_UNCHECKED, kUncheckedRows},
                                           BitmapCase{IDB_CHECKED, kCheckedRows}));

}  // namespace
