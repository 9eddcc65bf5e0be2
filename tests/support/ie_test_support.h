// Helpers of the Internet Explorer installer's tests on Windows: snapshots of the prefix's registry, the fake
// registration server's records, a watcher that answers message boxes, and the registration table as the installer
// must leave it (archives and names: tests/support/ie_test_archive.h). Test code; used from the test's main thread
// unless said.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ie_test_archive.h"

namespace ietest {

// Registry of the prefix; the plain reads and writes are in tests/support/win_test_support.h.
// Every key name (full path below `root`) at and below `key`, sorted.
std::vector<std::string> listTree(HKEY root, const std::string& key);
// A snapshot of every key, value name, type and data at and below `key`, as sorted text lines.
std::vector<std::string> snapshotTree(HKEY root, const std::string& key);

// The fake registration server: copies it to `path` and reads back the calls it recorded there.
struct ServerCall {
  std::vector<std::string> crtArgs;    // as the C runtime split the command line
  std::vector<std::string> shellArgs;  // as CommandLineToArgvW split it
};
bool installFakeServer(const std::string& path);
std::vector<ServerCall> serverCalls(const std::string& path);
void clearServerCalls(const std::string& path);

// Answers every message box titled "Error" of this process with OK, from its own thread, and records their texts.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher();
  ~MessageBoxWatcher();
  std::vector<std::string> texts();

 private:
  static DWORD WINAPI loop(void* self);
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  CRITICAL_SECTION lock;
  std::vector<std::string> seen;
};

// One value the registration table must leave, with the number of its row.
struct ExpectedValue {
  int row;
  HKEY root;
  std::string key;
  bool unnamed;      // the key's (default) value
  std::string name;  // when not unnamed
  DWORD type;        // REG_SZ or REG_DWORD; 0: the row has no values, only its key
  std::string text;
  DWORD number;
};
// The 35 rows for a control at `controlPath` in `cacheFolder`, with `shortControlPath` and the "LastModified" text.
std::vector<ExpectedValue> expectedTable(const std::string& controlPath, const std::string& shortControlPath,
                                         const std::string& cacheFolder, const std::string& lastModified);
// The snapshots of the keys of every row of `table`, row 30 as the use count of `controlPath` only (the SharedDlls
// key holds other programs' counts too).
std::vector<std::string> snapshotTable(const std::vector<ExpectedValue>& table, const std::string& controlPath);
// Expects every entry of `table` in the registry (gtest failures name the row).
void expectTableWritten(const std::vector<ExpectedValue>& table);
// Expects nothing of the rows from `firstMissing` on: their values absent, and their value-less keys absent unless
// an earlier row's key lies below them.
void expectRowsAbsentFrom(const std::vector<ExpectedValue>& table, int firstMissing);

// Removes everything the installer may have left: the table's keys, the ActiveX cache setting, the InprocServer32
// registration. Files are the tests' own business.
void clearRegistry(const std::string& controlPath);

}  // namespace ietest
