/*
 * Builds archives in memory from lists of named members and loads them straight into an
 * InstallArchive, so a test needs no archive file of its own. Both open functions convert the
 * members to the builder's type, build the bytes and pass them to openBytes; they differ only in
 * the builder they call. The installer's fixed names are kept here too, for the tests and the
 * registry table to share.
 */
#include "tests/support/ie_test_archive.h"

#include "shell/install_archive.h"
#include "tests/support/test_archive.h"

namespace ietest {

const char* const kClassId = "{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}";
const char* const kCacheSettingsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ActiveX Cache";
const char* const kModuleUsagePrefix = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\";
const char* const kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
const char* const kWriteErrorText =
    "Error writing plugin to disk !\nTry again after closing all programs,logoff-logon or restart!";

std::string dateMember(uint16_t year, uint16_t month, uint16_t day, uint16_t dayOfWeek, uint16_t hour, uint16_t minute,
                       uint16_t second) {
  const uint16_t words[] = {year, month, day, dayOfWeek, hour, minute, second};
  std::string bytes;
  for (uint16_t word : words) {
    // The low byte goes first whatever the machine's own byte order: 1999 is 0x07CF and is stored
    // as CF 07.
    bytes.push_back(static_cast<char>(word & 0xFF));
    bytes.push_back(static_cast<char>(word >> 8));
  }
  return bytes;
}

bool openArchive(InstallArchive* archive, const std::vector<Member>& members) {
  std::vector<shell_test::Member> named;
  for (const Member& member : members) named.push_back({member.name.c_str(), member.bytes});
  const std::string bytes = shell_test::buildArchive(named);
  // No bytes means that there is nothing to load; false is returned before `archive` is touched.
  if (bytes.empty()) return false;
  return archive->openBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool openDamagedArchive(InstallArchive* archive, const std::vector<Member>& members, const char* damaged, bool cut) {
  std::vector<shell_test::Member> named;
  for (const Member& member : members) named.push_back({member.name.c_str(), member.bytes});
  // `cut` chooses between the two kinds of damage; `damaged` names the member that gets it.
  const std::string bytes = shell_test::buildDamagedArchive(
      named, damaged, cut ? shell_test::Damage::CutShort : shell_test::Damage::ContentsDiffer);
  if (bytes.empty()) return false;
  return archive->openBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace ietest
