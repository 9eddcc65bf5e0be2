// Test archives for the installer's tests, made with the library's writing side as the product's archive is.
#include "tests/support/ie_test_support.h"
#include "tests/support/dialog_test_driver.h"
#include "shell/install_archive.h"

namespace ietest {

bool openArchive(InstallArchive* archive, const std::vector<Member>& members) {
  std::vector<shell_test::Member> named;
  for (const Member& member : members) named.push_back({member.name.c_str(), member.bytes});
  const std::string bytes = shell_test::buildArchive(named);
  if (bytes.empty()) return false;
  return archive->openBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool openDamagedArchive(InstallArchive* archive, const std::vector<Member>& members, const char* damaged, bool cut) {
  std::vector<shell_test::Member> named;
  for (const Member& member : members) named.push_back({member.name.c_str(), member.bytes});
  const std::string bytes = shell_test::buildDamagedArchive(
      named, damaged, cut ? shell_test::Damage::CutShort : shell_test::Damage::ContentsDiffer);
  if (bytes.empty()) return false;
  return archive->openBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace ietest
