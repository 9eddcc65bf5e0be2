// The installers' logic over every damaged copy of the embedded archive that damaged_payload_test.sh made (a case
// bit flipped in a member's name, each byte of its record header changed, the archive cut where its record starts),
// loaded as the program loads its own archive: checked against the seal the build wrote for the intact one. The
// damaged member's name must be damaged, and no installer may write other bytes under it: the Netscape files are
// failed files with the one warning at the end, the uninstaller its own warning, the Internet Explorer files the
// write error box, and a damaged date is not used. A change that alters nothing a user gets installs the member as
// the intact archive holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "iexplorer/ie_installer.h"
#include "netscape/netscape_installer.h"
#include "shell/install_archive.h"
#include "tests/support/memory_platform.h"
#include "tests/support/ie_test_archive.h"
#include "tests/support/test_files.h"
#include "tests/support/win_test_support.h"

namespace {

constexpr char kFailureWarning[] =
    "One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!";
constexpr char kUninstallerWarning[] = "Unable to write uninstaller !";
constexpr char kStoredDate[] = "Mon, 5 Jul 1999 9:3:7 GMT";

struct Case {
  std::string label;
  std::string member;  // "-" for the intact archive
  std::string path;
};

std::vector<Case> cases() {
  std::vector<Case> found;
  std::string text;
  EXPECT_TRUE(wintest::readFile(wintest::winePath(TORVIX_DAMAGED_CASES), &text)) << TORVIX_DAMAGED_CASES;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Case c;
    if (std::getline(fields, c.label, '\t') && std::getline(fields, c.member, '\t') && std::getline(fields, c.path)) {
      found.push_back(c);
    }
  }
  return found;
}

class NoProgress : public NetscapeInstaller::Progress {
 public:
  void begin(uint32_t) override {}
  void moveTo(uint32_t) override {}
};

// One run of both installers over one archive, each in a folder of its own below the case's folder.
struct InstallRun {
  MemoryPlatform platform;
  InstallArchive archive{platform};
  std::string root = "C:\\damaged";
  std::string location;
  std::string cache;
  std::vector<std::string> netscapeBoxes;
  std::vector<std::string> ieBoxes;
  std::string lastModified;

  InstallRun(const std::string& bytes, const ArchiveSeal& seal) {
    platform.windows = root + "\\windows";
    platform.system = root + "\\system";
    platform.variables["SystemRoot"] = platform.windows;
    location = root + "\\netscape";
    cache = root + "\\cache";
    EXPECT_TRUE(platform.makeFolders(platform.windows) && platform.makeFolders(platform.system) &&
                platform.makeFolders(location) &&
                platform.makeFolders(cache));
    platform.putString(std::string("HKLM\\") + ietest::kCacheSettingsKey, "0", cache);
    // As on every machine, the list of installed programs exists before the install adds to it.
    platform.putString("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Another Program", "DisplayName",
                       "Another Program");
    EXPECT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size()), &seal));

    NoProgress progress;
    char* locations[5] = {const_cast<char*>(location.c_str())};
    bool failed = false;
    NetscapeInstaller(platform, archive, nullptr, progress).install(locations, 5, failed);
    for (const MemoryPlatform::Box& box : platform.boxes) netscapeBoxes.push_back(box.text);
    platform.boxes.clear();
    IEInstaller ie(platform);
    ie.install(&archive, nullptr);
    for (const MemoryPlatform::Box& box : platform.boxes) ieBoxes.push_back(box.text);
    platform.readString(std::string("HKLM\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") +
                            ietest::kClassId + "\\InstalledVersion",
                        "LastModified", &lastModified);
  }
  ~InstallRun() { delete archive.loadedDocument(); }

  // Where each installer puts the member of that name (empty: none of them installs it).
  std::string target(const std::string& member) const {
    if (member == "NPTorvixP.dll") return location + "\\NPTorvixP.dll";
    if (member == "NNTorvix.jar") return location + "\\Torvix\\Interface\\NNTorvix.jar";
    if (member == "TVXUninst.exe") return platform.windows + "\\TVXUninst.exe";
    if (member == "torv.inf") return cache + "\\torv.inf";
    if (member == "IETorv.dll") return cache + "\\IETorv.dll";
    return "";
  }
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts) {
    if (t == text) return true;
  }
  return false;
}

TEST(DamagedPayloadInstallers, NoDamagedMemberIsInstalledUnderItsName) {
  std::string sealBytes;
  ASSERT_TRUE(wintest::readFile(wintest::winePath(TORVIX_ARCHIVE_SEAL), &sealBytes));
  const ArchiveSeal seal = ArchiveSeal::parse(sealBytes.data(), static_cast<uint32_t>(sealBytes.size()));
  ASSERT_TRUE(seal.wellFormed);
  const std::vector<Case> all = cases();
  ASSERT_GT(all.size(), 100u);
  ASSERT_EQ(all[0].label, "intact");

  const char* const names[] = {"viewer.txt", "NPTorvixP.dll", "NNTorvix.jar", "TVXUninst.exe",
                               "torv.inf",   "IETorv.dll",    "IETorvDate"};
  std::string intactBytes;
  ASSERT_TRUE(wintest::readFile(wintest::winePath(all[0].path.c_str()), &intactBytes));
  std::map<std::string, std::string> intact;
  {
    InstallRun run(intactBytes, seal);
    for (const char* name : names) {
      EXPECT_FALSE(run.archive.isDamaged(name)) << name;
      if (run.target(name).empty()) continue;
      intact[name] = run.platform.fileBytes(run.target(name));
      EXPECT_FALSE(intact[name].empty()) << name;
    }
    EXPECT_TRUE(run.netscapeBoxes.empty()) << (run.netscapeBoxes.empty() ? "" : run.netscapeBoxes[0]);
    EXPECT_TRUE(run.ieBoxes.empty());
    EXPECT_EQ(run.lastModified, kStoredDate);
  }

  int harmless = 0;
  for (size_t k = 1; k < all.size(); ++k) {
    const Case& c = all[k];
    SCOPED_TRACE(c.label);
    std::string bytes;
    ASSERT_TRUE(wintest::readFile(wintest::winePath(c.path.c_str()), &bytes));
    InstallRun run(bytes, seal);
    const std::string target = run.target(c.member);
    if (!run.archive.isDamaged(c.member.c_str())) {
      // Only a change that alters nothing: the member as the intact archive holds it, installed.
      ++harmless;
      if (!target.empty()) EXPECT_EQ(run.platform.fileBytes(target), intact[c.member]);
      if (c.member == "IETorvDate") EXPECT_EQ(run.lastModified, kStoredDate);
      continue;
    }
    if (!target.empty()) EXPECT_FALSE(run.platform.fileExists(target)) << target;
    if (c.member == "NPTorvixP.dll" || c.member == "NNTorvix.jar") {
      EXPECT_TRUE(contains(run.netscapeBoxes, kFailureWarning));
    } else if (c.member == "TVXUninst.exe") {
      EXPECT_TRUE(contains(run.netscapeBoxes, kUninstallerWarning));
    } else if (c.member == "torv.inf" || c.member == "IETorv.dll") {
      EXPECT_TRUE(contains(run.ieBoxes, ietest::kWriteErrorText));
    } else if (c.member == "IETorvDate") {
      EXPECT_NE(run.lastModified, kStoredDate);
    }
    // Whatever else the damage took, nothing is installed with other bytes than the intact archive's.
    for (const char* name : names) {
      const std::string other = run.target(name);
      if (!other.empty() && run.platform.fileExists(other)) {
        EXPECT_EQ(run.platform.fileBytes(other), intact[name]) << name;
      }
    }
  }
  std::printf("%d of %zu changes alter nothing a user gets\n", harmless, all.size() - 1);
}

}  // namespace
