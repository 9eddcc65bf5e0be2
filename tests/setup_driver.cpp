/*
 * Runs one child process at a time and works its dialogs through window messages. Starting a
 * program fills in the process handles and id, and the window searches filter by that id, so they
 * need a successful start first. The static helpers hold no state and work on a dialog handle and
 * a control id. Texts and selections are sent and take effect before the call returns, while
 * presses and notifications are posted, so callers poll for their result.
 */
#include "tests/setup_driver.h"

#include <vector>

#include "tests/support/win_test_support.h"

SetupDriver::~SetupDriver() { release(); }

void SetupDriver::release() {
  if (info.hProcess) {
    DWORD code;
    if (GetExitCodeProcess(info.hProcess, &code) && code == STILL_ACTIVE) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  // Cleared so that a second release, from start() or the destructor, finds no handle to close
  // again.
  info = PROCESS_INFORMATION{};
}

bool SetupDriver::start(const std::string& program, const std::string& arguments, const char* folder) {
  release();
  std::string commandLine = "\"" + program + "\"";
  if (!arguments.empty()) commandLine += " " + arguments;
  // CreateProcessA takes a non-const command line, hence the writable copy with its own
  // terminator.
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  return CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                        &info) != 0;
}

bool SetupDriver::waitForExit(DWORD milliseconds, DWORD* code) {
  // With 0 milliseconds this is a plain poll; *code is left alone until the process has ended.
  if (WaitForSingleObject(info.hProcess, milliseconds) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(info.hProcess, code);
  return true;
}

void SetupDriver::kill() {
  if (info.hProcess) TerminateProcess(info.hProcess, 99);
}

HWND SetupDriver::waitForDialog(const char* caption, DWORD milliseconds) const {
  wintest::WindowQuery query;
  query.process = info.dwProcessId;
  query.caption = caption;
  HWND found = nullptr;
  // The condition stores what it finds, so `found` is still null after a time-out.
  waitUntil([&] { return (found = wintest::findWindow(query)) != nullptr; }, milliseconds);
  return found;
}

HWND SetupDriver::anyDialog(HWND except) const {
  wintest::WindowQuery query;
  query.process = info.dwProcessId;
  query.except = except;
  return wintest::findWindow(query);
}

std::string SetupDriver::text(HWND window) { return wintest::windowText(window); }

bool SetupDriver::visible(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr && IsWindowVisible(control);
}

bool SetupDriver::press(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr || !IsWindowVisible(button) || !IsWindowEnabled(button)) return false;
  // Posted, not sent: the dialog may run a long install or a message box inside its handler.
  return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != 0;
}

void SetupDriver::type(HWND dialog, int id, const std::string& value) {
  // The system carries the WM_SETTEXT string across to the other process, so a local pointer works
  // here.
  SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

void SetupDriver::clickListEntry(HWND dialog, int listId, int index) {
  HWND list = GetDlgItem(dialog, listId);
  // LB_SETCURSEL does not raise LBN_SELCHANGE, so the notification is posted by hand, after the
  // selection is in place for the dialog to read.
  SendMessageA(list, LB_SETCURSEL, index, 0);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(listId, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}
