/*
 * Prepares, observes and checks what an installer run does to the registry, to a registration
 * program and to the screen. expectedTable describes the registry result as numbered rows;
 * expectTableWritten checks a complete run against it, and expectRowsAbsentFrom checks one that
 * stopped at a given row. Snapshots turn registry contents into sorted text, so two states can be
 * compared as lists. installFakeServer puts a recording program in place before the run and
 * serverCalls reads its record afterwards, while MessageBoxWatcher answers error boxes from a
 * thread of its own for as long as it lives.
 */
#include "tests/support/ie_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/win_test_support.h"

namespace ietest {

using wintest::keyExists;
using wintest::readDword;
using wintest::readString;
using wintest::valueExists;

// Walks the key depth first, with one handle open for each level. A key that cannot be opened
// gives an empty list, so a missing subtree is not an error; otherwise the key itself is in the
// list.
std::vector<std::string> listTree(HKEY root, const std::string& key) {
  std::vector<std::string> keys;
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return keys;
  keys.push_back(key);
  char name[MAX_PATH];
  for (DWORD i = 0; RegEnumKeyA(handle, i, name, MAX_PATH) == ERROR_SUCCESS; ++i) {
    for (const std::string& below : listTree(root, key + "\\" + name)) keys.push_back(below);
  }
  RegCloseKey(handle);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A key gets a line of its own besides those of its values, so that an empty key shows up as well.
// A string value reads as [key] "name" 1 data, where 1 is REG_SZ and the data are the raw stored
// bytes.
std::vector<std::string> snapshotTree(HKEY root, const std::string& key) {
  std::vector<std::string> lines;
  for (const std::string& path : listTree(root, key)) {
    lines.push_back("[" + path + "]");
    HKEY handle;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) continue;
    for (DWORD i = 0;; ++i) {
      char name[1024];
      BYTE data[4096];
      // Both sizes are set again for each value, because RegEnumValueA replaces them with the
      // lengths it found.
      DWORD nameSize = sizeof name;
      DWORD dataSize = sizeof data;
      DWORD type = 0;
      if (RegEnumValueA(handle, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
      char typeText[16];
      snprintf(typeText, sizeof typeText, "%lu", static_cast<unsigned long>(type));
      lines.push_back("[" + path + "] \"" + name + "\" " + typeText + " " +
                      std::string(reinterpret_cast<char*>(data), dataSize));
    }
    RegCloseKey(handle);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool installFakeServer(const std::string& path) {
  const size_t cut = path.rfind('\\');
  if (cut != std::string::npos) wintest::makeFolders(path.substr(0, cut));
  // The old record goes first: the fake program appends, so calls from an earlier test would
  // otherwise be counted with the new ones.
  clearServerCalls(path);
  return CopyFileA(wintest::winePath(TORVIX_FAKE_REGSVR32).c_str(), path.c_str(), FALSE) != 0;
}

// Reads the record back as one ServerCall for each run of the program, in the order written. A run
// with two arguments takes seven lines: "crt 2" at 0, its arguments at 1 and 2, "shell 2" at 3,
// its arguments at 4 and 5, and "end" at 6, so the next run starts at 7.
std::vector<ServerCall> serverCalls(const std::string& path) {
  std::vector<ServerCall> calls;
  const std::string text = wintest::fileBytes(path + ".args");
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 0; i < lines.size();) {
    ServerCall call;
    int count = 0;
    if (sscanf(lines[i].c_str(), "crt %d", &count) != 1) break;
    // The index moves on before each read and so stops on the last argument, not after it. With a
    // count of 0 or -1 it stays on the header line, and the steps that follow still fit.
    for (int k = 0; k < count && ++i < lines.size(); ++k) call.crtArgs.push_back(lines[i]);
    ++i;
    // A record that breaks off before its "shell" line is dropped, and reading stops there with
    // the calls gathered so far.
    if (i >= lines.size() || sscanf(lines[i].c_str(), "shell %d", &count) != 1) break;
    for (int k = 0; k < count && ++i < lines.size(); ++k) call.shellArgs.push_back(lines[i]);
    i += 2;  // past the last argument and "end"
    calls.push_back(call);
  }
  return calls;
}

void clearServerCalls(const std::string& path) { DeleteFileA((path + ".args").c_str()); }

MessageBoxWatcher::MessageBoxWatcher() {
  // The lock must exist before the thread starts, since the loop may enter it at once.
  InitializeCriticalSection(&lock);
  thread = CreateThread(nullptr, 0, &MessageBoxWatcher::loop, this, 0, nullptr);
}

MessageBoxWatcher::~MessageBoxWatcher() {
  // The order matters: the thread is told to stop, then waited for, and only then is the lock
  // deleted, because the loop may still be adding a text. The loop looks at `stop` only between
  // its sweeps for boxes.
  InterlockedExchange(&stop, 1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  DeleteCriticalSection(&lock);
}

std::vector<std::string> MessageBoxWatcher::texts() {
  EnterCriticalSection(&lock);
  // The copy is made under the lock because the thread may be growing the vector at the same
  // moment.
  std::vector<std::string> copy = seen;
  LeaveCriticalSection(&lock);
  return copy;
}

DWORD WINAPI MessageBoxWatcher::loop(void* self) {
  auto* watcher = static_cast<MessageBoxWatcher*>(self);
  // Exchanging 0 for 0 changes nothing; it is an atomic read of the flag that the destructor sets
  // from another thread.
  while (InterlockedCompareExchange(&watcher->stop, 0, 0) == 0) {
    wintest::WindowQuery query;
    query.caption = "Error";
    while (HWND box = wintest::findWindow(query)) {
      char text[1024] = "";
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      // The text is stored before the button is pressed, so it is already in texts() when the code
      // that showed the box goes on. The lock is not held during SendMessageA.
      EnterCriticalSection(&watcher->lock);
      watcher->seen.push_back(text);
      LeaveCriticalSection(&watcher->lock);
      // Closed through the box's own OK button, as the user would.
      SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      // Gives the closed box time to disappear; found again at once, it would be recorded twice.
      Sleep(50);
    }
    Sleep(20);
  }
  return 0;
}

// Entries with the same row number are values of one key, such as the two of row 7. The numbers
// rise through the table, and expectRowsAbsentFrom relies on them to tell earlier rows from later
// ones.
std::vector<ExpectedValue> expectedTable(const std::string& controlPath, const std::string& shortControlPath,
                                         const std::string& cacheFolder, const std::string& lastModified) {
  const std::string cls = std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId;
  const std::string typeLib = "SOFTWARE\\Classes\\TypeLib\\{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}\\1.0";
  const std::string unit = std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kClassId;
  const std::string iface = "SOFTWARE\\Classes\\Interface\\{5C20D7A5-94E2-11D2-B1F3-0060970C2E17}";
  std::string usage = controlPath;
  // A backslash would split the path into nested keys, so "C:\W\x.ocx" becomes the single key name
  // "C:/W/x.ocx".
  std::replace(usage.begin(), usage.end(), '\\', '/');
  usage = kModuleUsagePrefix + usage;
  const HKEY cr = HKEY_CLASSES_ROOT;
  const HKEY lm = HKEY_LOCAL_MACHINE;
  // A null `name` stands for the key's unnamed value, which is kept apart from the name text by
  // its own flag.
  auto sz = [](int row, HKEY root, std::string key, const char* name, std::string data) {
    return ExpectedValue{row, root, key, name == nullptr, name ? name : "", REG_SZ, data, 0};
  };
  auto dw = [](int row, HKEY root, std::string key, std::string name, DWORD data) {
    return ExpectedValue{row, root, key, false, name, REG_DWORD, "", data};
  };
  // Type 0 marks an entry that only asks for the key to exist; no value is compared.
  auto bare = [](int row, HKEY root, std::string key) { return ExpectedValue{row, root, key, true, "", 0, "", 0}; };
  // Rows 1 and 2 reach the same value through two roots, so writing either one makes both
  // readable.
  return {
      sz(1, cr, std::string("CLSID\\") + kClassId, nullptr, "Torvix Player"),
      sz(2, lm, cls, nullptr, "Torvix Player"),
      bare(3, lm, cls + "\\Control"),
      bare(4, lm, cls + "\\EnableFullPage"),
      bare(5, lm, cls + "\\EnableFullPage\\.tvo"),
      bare(6, lm, cls + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"),
      sz(7, lm, cls + "\\InprocServer32", nullptr, shortControlPath),
      sz(7, lm, cls + "\\InprocServer32", "ThreadingModel", "Apartment"),
      sz(8, lm, cls + "\\MiscStatus", nullptr, "0"),
      sz(9, lm, cls + "\\MiscStatus\\1", nullptr, "131473"),
      sz(10, lm, cls + "\\ProgID", nullptr, "Brannic.Torvix Player.1"),
      bare(11, lm, cls + "\\Programmable"),
      sz(12, lm, cls + "\\ToolboxBitmap32", nullptr, shortControlPath + ", 1"),
      sz(13, lm, cls + "\\TypeLib", nullptr, "{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}"),
      sz(14, lm, cls + "\\Version", nullptr, "1.0"),
      sz(15, lm, cls + "\\VersionIndependentProgID", nullptr, "Brannic.Torvix Player"),
      sz(16, lm, "SOFTWARE\\Classes\\Brannic.Torvix Player", nullptr, "Torvix Player"),
      sz(17, lm, "SOFTWARE\\Classes\\Brannic.Torvix Player\\CurVer", nullptr, "Brannic.Torvix Player.1"),
      sz(18, lm, "SOFTWARE\\Classes\\Brannic.Torvix Player.1", nullptr, "Torvix Player"),
      sz(19, lm, "SOFTWARE\\Classes\\Brannic.Torvix Player.1\\CLSID", nullptr, kClassId),
      sz(20, lm, typeLib, nullptr, "IETorvixP 1.0 Type Library"),
      sz(21, lm, typeLib + "\\0\\win32", nullptr, controlPath),
      sz(22, lm, typeLib + "\\FLAGS", nullptr, "0"),
      sz(23, lm, typeLib + "\\HELPDIR", nullptr, cacheFolder),
      dw(24, lm, unit, "SystemComponent", 0),
      sz(24, lm, unit, "Installer", "MSICD"),
      bare(25, lm, unit + "\\Contains"),
      sz(26, lm, unit + "\\Contains\\Files", controlPath.c_str(), ""),
      sz(27, lm, unit + "\\DownloadInformation", "CODEBASE", TORVIX_IE_DOWNLOAD_SERVER "/download/torv.cab"),
      sz(27, lm, unit + "\\DownloadInformation", "INF", cacheFolder + "\\torv.inf"),
      sz(28, lm, unit + "\\InstalledVersion", nullptr, "3,3,0,27"),
      sz(28, lm, unit + "\\InstalledVersion", "LastModified", lastModified),
      sz(29, lm, usage, ".Owner", kClassId),
      sz(29, lm, usage, kClassId, ""),
      dw(30, lm, kSharedDllsKey, controlPath, 1),
      sz(31, lm, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object", "CLSID", kClassId),
      sz(31, lm, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object", "Extension", ".tvo"),
      sz(32, lm, iface, nullptr, "ITorvixP"),
      sz(33, lm, iface + "\\ProxyStubClsid", nullptr, "{00020424-0000-0000-C000-000000000046}"),
      sz(34, lm, iface + "\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}"),
      sz(35, lm, iface + "\\TypeLib", nullptr, "{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}"),
      sz(35, lm, iface + "\\TypeLib", "Version", "1.0"),
  };
}

std::vector<std::string> snapshotTable(const std::vector<ExpectedValue>& table, const std::string& controlPath) {
  std::vector<std::string> all;
  for (const ExpectedValue& entry : table) {
    std::vector<std::string> lines = snapshotTree(entry.root, entry.key);
    // The SharedDlls key also holds the counts of other programs' files. Its full listing is
    // replaced by this one count, so that a change made elsewhere does not upset the comparison.
    if (entry.row == 30) {
      DWORD count = 0;
      readDword(entry.root, entry.key, controlPath.c_str(), &count);
      lines = {"SharedDlls " + std::to_string(count)};
    }
    all.insert(all.end(), lines.begin(), lines.end());
  }
  return all;
}

void expectTableWritten(const std::vector<ExpectedValue>& table) {
  for (const ExpectedValue& entry : table) {
    SCOPED_TRACE("row " + std::to_string(entry.row) + ": " + entry.key + " / " +
                 (entry.unnamed ? "(default)" : entry.name));
    const char* name = entry.unnamed ? nullptr : entry.name.c_str();
    if (entry.type == 0) {
      EXPECT_TRUE(keyExists(entry.root, entry.key));
    } else if (entry.type == REG_DWORD) {
      // Row 24 expects 0, so a start value of 0 could hide a read that stored nothing.
      DWORD value = 0xDEADBEEF;
      EXPECT_TRUE(readDword(entry.root, entry.key, name, &value));
      EXPECT_EQ(value, entry.number);
    } else {
      std::string value;
      DWORD type = 0;
      EXPECT_TRUE(readString(entry.root, entry.key, name, &value, &type));
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(value, entry.text);
    }
  }
}

namespace {

// HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE "SOFTWARE\Classes".
std::string machinePath(const ExpectedValue& entry) {
  return entry.root == HKEY_CLASSES_ROOT ? "SOFTWARE\\Classes\\" + entry.key : entry.key;
}

}  // namespace

// Checks that rows from `firstMissing` on left nothing behind, allowing for what the earlier rows
// wrote. With 2, row 2 is passed over: its value is the one row 1 wrote through HKEY_CLASSES_ROOT,
// which machinePath shows by giving both the same path.
void expectRowsAbsentFrom(const std::vector<ExpectedValue>& table, int firstMissing) {
  for (const ExpectedValue& entry : table) {
    if (entry.row < firstMissing) continue;
    SCOPED_TRACE("row " + std::to_string(entry.row) + ": " + entry.key);
    if (entry.type != 0) {
      bool writtenBefore = false;
      for (const ExpectedValue& earlier : table)
        if (earlier.row < firstMissing && machinePath(earlier) == machinePath(entry) &&
            earlier.unnamed == entry.unnamed && earlier.name == entry.name)
          writtenBefore = true;
      if (writtenBefore) continue;
      EXPECT_FALSE(valueExists(entry.root, entry.key, entry.unnamed ? nullptr : entry.name.c_str()));
      continue;
    }
    // Creating a registry key creates its parents as well, so a bare key may exist because an
    // earlier row wrote beneath it. The added backslash limits the prefix test to real subkeys:
    // "...\ControlX" does not count as below "...\Control".
    bool below = false;
    for (const ExpectedValue& earlier : table)
      if (earlier.row < firstMissing && machinePath(earlier).rfind(machinePath(entry) + "\\", 0) == 0)
        below = true;
    if (!below) {
      EXPECT_FALSE(keyExists(entry.root, entry.key));
    }
  }
}

// Removes the keys that the table's rows write, all through HKEY_LOCAL_MACHINE; row 1 goes with
// the class key, being a view of it.
void clearRegistry(const std::string& controlPath) {
  const HKEY lm = HKEY_LOCAL_MACHINE;
  wintest::deleteTree(lm, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId);
  wintest::deleteTree(lm, "SOFTWARE\\Classes\\Brannic.Torvix Player");
  wintest::deleteTree(lm, "SOFTWARE\\Classes\\Brannic.Torvix Player.1");
  wintest::deleteTree(lm, "SOFTWARE\\Classes\\TypeLib\\{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}");
  wintest::deleteTree(lm, std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kClassId);
  wintest::deleteTree(lm, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object");
  wintest::deleteTree(lm, "SOFTWARE\\Classes\\Interface\\{5C20D7A5-94E2-11D2-B1F3-0060970C2E17}");
  wintest::deleteTree(lm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage");
  // Only the control's own value is deleted here, since the key is shared with other programs.
  wintest::deleteValue(lm, kSharedDllsKey, controlPath.c_str());
}

}  // namespace ietest
