// SelectionDialog: the component check list (template 125) shown before the installers. Owns copies of its entry
// texts and the two check-box bitmaps; owned by WinMain. Main thread only. The entries' flags live in the object, so
// they stay readable after the dialog window is gone.
#pragma once

#include <windows.h>

#include <cstdint>

#include "shell/modal_dialog.h"

class SelectionDialog : public ModalDialog {
 public:
  static constexpr int kMaxItems = 10;

  explicit SelectionDialog(HINSTANCE instance);
  ~SelectionDialog() override;

  bool onInitDialog(HWND window) override;
  // Records Continue; always true.
  bool advance() override;
  // Runs template 125; true when the user pressed Continue.
  bool run() override;
  INT_PTR onCommand(WPARAM wParam, LPARAM lParam) override;
  INT_PTR onDrawItem(WPARAM controlId, DRAWITEMSTRUCT* item) override;
  INT_PTR onMeasureItem(WPARAM controlId, MEASUREITEMSTRUCT* item) override;

  // Adds an entry before the run (a copy of `text`). Refused (false): an eleventh entry, a text over 259 characters,
  // a text that cannot be copied.
  bool addItem(const char* text, bool checked);
  // The entry's flag, reflecting every flip made during the run; false for an index that was never added.
  bool isChecked(int32_t index) const;
  int32_t count() const { return itemCount; }
  // The entries' layout in the list's pixels, from the box's layout size at 96 DPI scaled to the display's DPI:
  // each entry's height (16 at 96 DPI) and the x at which its text starts, from the list's client edge (18).
  int rowHeight() const;
  int textLeft() const;

  HBITMAP checkedBitmap = nullptr;
  HBITMAP uncheckedBitmap = nullptr;
  int32_t boxHeight = 12;
  int32_t boxWidth = 12;
  char* itemTexts[kMaxItems] = {};
  bool itemChecked[kMaxItems] = {};
  int32_t itemCount = 0;
  bool continued = false;

 private:
  HBITMAP bitmapFor(bool checked) const { return checked ? checkedBitmap : uncheckedBitmap; }
};
