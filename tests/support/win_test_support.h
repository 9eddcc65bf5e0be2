// Helpers shared by the Windows-side tests: files and folders of the prefix, its registry (the 32-bit view a 32-bit
// test sees), processes run to their end, and top-level windows found by process, class and caption. No state;
// safe from any thread, though registry and folder clean-ups assume no other thread of the test changes the same
// paths.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "tests/support/test_files.h"

namespace wintest {

// testsupport::waitUntil with the timeout in milliseconds as the Win32 calls count it: true once `condition` holds,
// false when it still does not after `timeoutMs`. The tests wait on conditions, never for a fixed time.
bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs);

// --- Display scale ------------------------------------------------------------------------------------------------

// The screen's DPI as the process sees it (LOGPIXELSY).
int screenDpi();
// The DPI a run of a test that runs at several display scales was started for (environment variable
// TORVIX_TEST_DPI, set by the test runner); 0 when it was not given.
int intendedDpi();

// --- Files and folders: tests/support/test_files.h; those below exist on Windows only ------------------------------

std::string windowsFolder();
std::string systemFolder();
// The short form of an existing path; empty when there is none.
std::string shortPath(const std::string& path);
// The host path `unixPath` as the prefix sees it through drive Z:.
std::string winePath(const char* unixPath);

// --- Registry -----------------------------------------------------------------------------------------------------
// `name` null is the key's (default) value.

bool keyExists(HKEY root, const std::string& key);
bool valueExists(HKEY root, const std::string& key, const char* name);
// A REG_SZ value without its terminator. A value stored without a terminator reads with "<not terminated>"
// appended, so a missing or extra zero shows in a comparison. False when missing or of another type (*type tells).
bool readString(HKEY root, const std::string& key, const char* name, std::string* value, DWORD* type = nullptr);
// A REG_DWORD value of four bytes.
bool readDword(HKEY root, const std::string& key, const char* name, DWORD* value);
// These make the key (and the keys above it) when it is missing.
bool createKey(HKEY root, const std::string& key);
bool writeString(HKEY root, const std::string& key, const char* name, const std::string& value);
bool writeDword(HKEY root, const std::string& key, const char* name, DWORD value);
// Deletes `key` with everything below it; a missing key is fine.
void deleteTree(HKEY root, const std::string& key);
void deleteValue(HKEY root, const std::string& key, const char* name);

// --- Processes ----------------------------------------------------------------------------------------------------

// Runs `commandLine` in `folder` (null: this process's current folder) and waits for it to end: its exit code, or -1
// when it does not start or is still running after `timeoutMs` (it is then ended).
long runToEnd(const std::string& commandLine, const char* folder = nullptr, DWORD timeoutMs = 60000);

// --- Windows ------------------------------------------------------------------------------------------------------

// What a top-level window must be to match: visible, of `process`, of the class `className`, captioned `caption`
// (any when null), owned by `owner` (any when null), and not `except`.
struct WindowQuery {
  DWORD process = GetCurrentProcessId();
  const char* className = "#32770";
  const char* caption = nullptr;
  HWND owner = nullptr;
  HWND except = nullptr;
};
// The first match right now, or null.
HWND findWindow(const WindowQuery& query);
// The window's text through WM_GETTEXT, which also reaches controls of other processes; empty for a window that
// does not answer within five seconds.
std::string windowText(HWND window);

}  // namespace wintest
