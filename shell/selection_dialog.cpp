#include "shell/selection_dialog.h"

#include <cstring>
#include <new>

#include "resources/resource.h"
#include "shell/display_pixels.h"

namespace {

constexpr int kTextBufferSize = MAX_PATH;

}  // namespace

SelectionDialog::SelectionDialog(HINSTANCE instance) : ModalDialog(instance) {
  // The bitmaps come from the program's own module whatever module holds the template.
  HINSTANCE self = GetModuleHandleA(nullptr);
  checkedBitmap = LoadBitmapA(self, MAKEINTRESOURCEA(IDB_CHECKED));
  uncheckedBitmap = LoadBitmapA(self, MAKEINTRESOURCEA(IDB_UNCHECKED));
}

SelectionDialog::~SelectionDialog() {
  for (int32_t i = 0; i < itemCount; ++i) delete[] itemTexts[i];
  if (checkedBitmap != nullptr) DeleteObject(checkedBitmap);
  if (uncheckedBitmap != nullptr) DeleteObject(uncheckedBitmap);
}

bool SelectionDialog::addItem(const char* text, bool checked) {
  // The list is a fixed table of ten; a further entry would be written past it.
  if (itemCount >= kMaxItems || text == nullptr) return false;
  // Entries are drawn from a buffer of 260 characters.
  const size_t length = std::strlen(text);
  // 259 characters and the terminator just fill the drawing buffer; 260 are refused.
  if (length >= static_cast<size_t>(kTextBufferSize)) return false;
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return false;
  std::memcpy(copy, text, length + 1);
  itemTexts[itemCount] = copy;
  itemChecked[itemCount] = checked;
  ++itemCount;
  return true;
}

bool SelectionDialog::isChecked(int32_t index) const {
  return index >= 0 && index < itemCount && itemChecked[index];
}

bool SelectionDialog::run() {
  runTemplate(IDD_SELECTION);
  // Set by advance(), so a run ended by Cancel or the close box leaves it false.
  return continued;
}

bool SelectionDialog::advance() {
  continued = true;
  return true;
}

bool SelectionDialog::onInitDialog(HWND window) {
  dialogWindow = window;
  SetWindowTextA(window, "Select items to install");
  HWND list = GetDlgItem(window, IDC_COMPONENT_LIST);
  for (int32_t i = 0; i < itemCount; ++i) {
    const LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(itemTexts[i]));
    if (index < 0) continue;
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(bitmapFor(itemChecked[i])));
  }
  return true;
}

INT_PTR SelectionDialog::onMeasureItem(WPARAM, MEASUREITEMSTRUCT* item) {
  item->itemHeight = static_cast<UINT>(rowHeight());
  return TRUE;
}

INT_PTR SelectionDialog::onDrawItem(WPARAM, DRAWITEMSTRUCT* item) {
  if (item->itemID == static_cast<UINT>(-1)) return TRUE;
  if ((item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) == 0) return TRUE;

  const LRESULT data = SendMessageA(item->hwndItem, LB_GETITEMDATA, item->itemID, 0);
  HBITMAP bitmap = data == LB_ERR ? nullptr : reinterpret_cast<HBITMAP>(data);
  const RECT& box = item->rcItem;
  // The box image stands 3 pixels in and 1 down (at 96 DPI); at a higher DPI it is stretched pixel by pixel.
  const int imageLeft = box.left + displayPixels(3);
  const int imageTop = box.top + displayPixels(1);

  HDC memory = CreateCompatibleDC(item->hDC);
  HGDIOBJ previous = nullptr;
  if (memory != nullptr && bitmap != nullptr) {
    BITMAP size = {};
    GetObjectA(bitmap, sizeof size, &size);
    previous = SelectObject(memory, bitmap);
    StretchBlt(item->hDC, imageLeft, imageTop, displayPixels(size.bmWidth), displayPixels(size.bmHeight), memory, 0, 0,
               size.bmWidth, size.bmHeight, SRCCOPY);
  }

  // LB_GETTEXT writes the whole entry; entries longer than the buffer are not drawn rather than overrun it.
  const LRESULT length = SendMessageA(item->hwndItem, LB_GETTEXTLEN, item->itemID, 0);
  if (length >= 0 && length < kTextBufferSize) {
    char text[kTextBufferSize] = {};
    SendMessageA(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
    TEXTMETRICA metrics = {};
    GetTextMetricsA(item->hDC, &metrics);
    const int y = (box.top + box.bottom - metrics.tmHeight) / 2;
    TextOutA(item->hDC, textLeft(), y, text, static_cast<int>(std::strlen(text)));
  }

  if (memory != nullptr) {
    if (previous != nullptr) SelectObject(memory, previous);
    DeleteDC(memory);
  }

  if (item->itemState & ODS_SELECTED) {
    // The frame lies exactly over the box image: 13 x 13 at 96 DPI.
    RECT focus = {imageLeft, imageTop, imageLeft + displayPixels(boxWidth + 1),
                  imageTop + displayPixels(boxHeight + 1)};
    DrawFocusRect(item->hDC, &focus);
  }
  return TRUE;
}

int SelectionDialog::rowHeight() const { return displayPixels(boxHeight + 4); }

int SelectionDialog::textLeft() const { return displayPixels(boxWidth + 6); }

INT_PTR SelectionDialog::onCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) == LBN_SELCHANGE) {
    HWND list = GetDlgItem(dialogWindow, IDC_COMPONENT_LIST);
    const LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR || index < 0 || index >= itemCount) return 0;
    itemChecked[index] = !itemChecked[index];
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(bitmapFor(itemChecked[index])));
    // Changing the item data does not repaint the row.
    InvalidateRect(list, nullptr, TRUE);
    return 0;
  }
  return endingCommand(wParam);
}
