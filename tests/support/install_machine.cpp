/*
 * Sets up a Windows machine on a MemoryPlatform and lets the product's own installers and
 * uninstaller work on it, so that a test can compare the machine before and after. The member
 * table feeds both the archive and the expected sizes and checksums, which therefore agree. The
 * constructor lays out folders, registry and archive; the run methods then change the same
 * `platform`, so their order matters: uninstall() works from the script and files that an earlier
 * install left there. picture() and afterUninstall() give sorted lines that can be compared
 * directly.
 */
#include "tests/support/install_machine.h"

#include <algorithm>
#include <map>

#include "chunks/chunk_document.h"
#include "iexplorer/ie_installer.h"
#include "netscape/netscape_installer.h"
#include "payload/uninstaller/uninstall_script.h"
#include "payload/uninstaller/uninstaller.h"
#include "shell/crc32.h"
#include "tests/support/ie_test_archive.h"
#include "tests/support/netscape_test_archive.h"

namespace {

// The order in which the members go into the archive. Each name must also be a key of members(),
// because the lookup with at() throws for an unknown one.
const char* const kMemberNames[] = {"viewer.txt", "NPTorvixP.dll", "NNTorvix.jar", "TVXUninst.exe",
                                    "torv.inf",   "IETorv.dll",    "IETorvDate"};

// Built on the first call and kept for the whole process, so the references handed out stay valid.
// The sizes differ from member to member: the plug-in has 2 * 8192 + 100 = 16484 bytes, the jar
// 5000.
const std::map<std::string, std::string>& members() {
  static const std::map<std::string, std::string> bytes = {
      {"viewer.txt", "The agreement.\r\n"},
      {"NPTorvixP.dll", netscape_test::patternBytes(2 * 8192 + 100, 1)},
      {"NNTorvix.jar", netscape_test::patternBytes(5000, 2)},
      {"TVXUninst.exe", netscape_test::patternBytes(3000, 3)},
      {"torv.inf", "[version]\r\nsignature=\"$CHICAGO$\"\r\n"},
      {"IETorv.dll", netscape_test::patternBytes(9000, 4)},
      {"IETorvDate", ietest::dateMember(1999, 7, 5, 1, 9, 3, 7)},
  };
  return bytes;
}

// One archive serves every InstallMachine of the process; the lambda runs only on the first call.
const std::string& archiveBytes() {
  static const std::string bytes = [] {
    netscape_test::Members list;
    // Goes through kMemberNames because the map would give the members in alphabetical order.
    for (const char* name : kMemberNames) list.push_back({name, members().at(name)});
    return netscape_test::buildArchive(list);
  }();
  return bytes;
}

class NoProgress : public NetscapeInstaller::Progress {
 public:
  void begin(uint32_t) override {}
  void moveTo(uint32_t) override {}
};

// Size and CRC-32 come from the same bytes the archive holds, so a plug-in file installed
// unchanged fits this description.
ShippedFile shipped(const char* name) {
  const std::string& bytes = members().at(name);
  return ShippedFile(name, static_cast<uint32_t>(bytes.size()), Crc32::of(bytes.data(), bytes.size()));
}

}  // namespace

const std::string& InstallMachine::member(const char* name) { return members().at(name); }
ShippedFile InstallMachine::shippedPlugin() { return shipped("NPTorvixP.dll"); }
ShippedFile InstallMachine::shippedJar() { return shipped("NNTorvix.jar"); }

// The other programs' plug-in, uninstall entry, RunOnce value and use count are there so that a
// run that damages them shows up in picture().
InstallMachine::InstallMachine() {
  platform.windows = windows;
  platform.system = windows + "\\system32";
  platform.variables["SystemRoot"] = windows;
  platform.makeFolders(platform.system);
  platform.makeFolders(cacheFolder);
  locations = {"C:\\Program Files\\Netscape\\Communicator\\Program\\Plugins", "D:\\Netscape 6\\Plugins"};
  for (const std::string& location : locations) platform.makeFolders(location);
  platform.putFile(locations[0] + "\\npnul32.dll", "another plug-in");
  platform.putString("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other Program", "DisplayName",
                     "Other Program");
  platform.putString("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Other", "other.exe");
  platform.putDword("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", "C:\\WINDOWS\\other.dll", 2);
  platform.putString(std::string("HKLM\\") + ietest::kCacheSettingsKey, "0", cacheFolder);
  // The bytes are a static of this process and so outlive the archive that is opened on them.
  archive.openBytes(archiveBytes().data(), static_cast<int32_t>(archiveBytes().size()));
  // Comes last, so that a test's call numbers start after the setup.
  platform.resetCounts();
}

InstallMachine::~InstallMachine() {
  // The product keeps its archive's document for the whole run; a test process loads many, so it frees each.
  delete archive.loadedDocument();
}

// A message box counts as a failure even when `failed` stays false; only boxes added during this
// run matter, so earlier ones do no harm.
bool InstallMachine::installNetscape() {
  const size_t boxes = platform.boxes.size();
  // Five slots, the unused ones null: with two locations, slots 2 to 4 stay empty. `locations` may
  // hold five entries at most and must not change during the install, as the slots point into its
  // strings.
  char* slots[5] = {};
  for (size_t i = 0; i < locations.size(); ++i) slots[i] = const_cast<char*>(locations[i].c_str());
  NoProgress progress;
  NetscapeInstaller installer(platform, archive, nullptr, progress);
  bool failed = false;
  installer.install(slots, 5, failed);
  return !failed && platform.boxes.size() == boxes;
}

// The installer's result is not read here; a new message box is the sign of failure.
bool InstallMachine::installIE() {
  const size_t boxes = platform.boxes.size();
  IEInstaller installer(platform);
  installer.install(&archive, nullptr);
  return platform.boxes.size() == boxes;
}

int InstallMachine::uninstall() {
  Uninstaller uninstaller(platform, shippedPlugin(), shippedJar());
  return uninstaller.run(scriptPath.c_str(), false);
}

std::vector<std::string> InstallMachine::picture() const {
  std::vector<std::string> lines = platform.files();
  for (const std::string& line : platform.snapshot()) lines.push_back(line);
  // Both lists arrive sorted, but joined they are not, so they are sorted again.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> InstallMachine::afterUninstall(const std::vector<std::string>& before) const {
  std::vector<std::string> lines = before;
  // The line must equal the one files() makes, including the spelling of the path and the hash of
  // the bytes.
  lines.push_back(MemoryPlatform::fileLine(uninstallerPath, member("TVXUninst.exe")));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> InstallMachine::scriptEntries() const {
  // A missing script reads as empty text, the same as an empty one.
  const std::string text = platform.fileBytes(scriptPath);
  const UninstallScript script = UninstallScript::parse(text.data(), text.size());
  std::vector<std::string> lines;
  for (const UninstallScript::Entry& entry : script.entries()) {
    lines.push_back(std::string(entry.kind == UninstallScript::Kind::File ? "file " : "folder ") + entry.path);
  }
  return lines;
}

std::vector<std::string> InstallMachine::possibleScriptEntries() const {
  std::vector<std::string> lines;
  for (const std::string& location : locations) {
    lines.push_back("file " + location + "\\NPTorvixP.dll");
    lines.push_back("folder " + location + "\\Torvix");
  }
  return lines;
}
