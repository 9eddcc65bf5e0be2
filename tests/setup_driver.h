// SetupDriver: uses a running TorvixSetup.exe (a separate process) only as a user would: it finds the program's
// windows by caption and class, reads their texts, presses visible buttons, flips list entries and types into
// edits, all by window messages. Owns the process handles it starts. Used by one test thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/win_test_support.h"

class SetupDriver {
 public:
  SetupDriver() = default;
  ~SetupDriver();
  SetupDriver(const SetupDriver&) = delete;
  SetupDriver& operator=(const SetupDriver&) = delete;

  // Starts `program` with `arguments` in `folder` (null: the current folder); a process started before by this
  // driver is ended first if it still runs.
  bool start(const std::string& program, const std::string& arguments = "", const char* folder = nullptr);
  // Waits for the process to end; false on time-out. The exit code goes to *code.
  bool waitForExit(DWORD milliseconds, DWORD* code);
  void kill();
  DWORD processId() const { return info.dwProcessId; }

  // The visible top-level dialog of the process with this caption, waiting up to `milliseconds`; null if none.
  HWND waitForDialog(const char* caption, DWORD milliseconds = 30000) const;
  // Any visible top-level dialog of the process other than `except`; null if none right now.
  HWND anyDialog(HWND except = nullptr) const;

  static std::string text(HWND window);
  static std::string controlText(HWND dialog, int id) { return text(GetDlgItem(dialog, id)); }
  static bool visible(HWND dialog, int id);
  // Presses a visible button the way a click does (the dialog receives BN_CLICKED); false when it is hidden.
  static bool press(HWND dialog, int id);
  static void type(HWND dialog, int id, const std::string& value);
  // Selects list entry `index` as a click does, which makes the list notify its dialog (LBN_SELCHANGE).
  static void clickListEntry(HWND dialog, int listId, int index);
  // Polls `condition` until it holds or `milliseconds` pass (wintest::waitFor).
  template <class Condition>
  static bool waitUntil(Condition condition, DWORD milliseconds = 30000) {
    return wintest::waitFor(condition, milliseconds);
  }

 private:
  void release();
  PROCESS_INFORMATION info{};
};
