// The archives and the fixed names of the Internet Explorer installer's tests, made with the library's writing side
// as the product's archive is. Portable (Windows and host tests); no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class InstallArchive;

namespace ietest {

struct Member {
  std::string name;
  std::string bytes;
};

// Saves `members` as a "0300" archive with ChunkDocument::saveToFile and loads it into `archive` (openBytes).
bool openArchive(InstallArchive* archive, const std::vector<Member>& members);
// As openArchive, with a checksum record after the members; the member `damaged` has an entry that gives it another
// CRC-32 (`cut`: instead its size field claims more than its record holds).
bool openDamagedArchive(InstallArchive* archive, const std::vector<Member>& members, const char* damaged, bool cut);
// The seven 16-bit little-endian words of an "IETorvDate" member: year, month, day, day of week, h, m, s.
std::string dateMember(uint16_t year, uint16_t month, uint16_t day, uint16_t dayOfWeek, uint16_t hour, uint16_t minute,
                       uint16_t second);

// The installer's fixed names.
extern const char* const kClassId;
extern const char* const kCacheSettingsKey;  // HKLM "...\Internet Settings\ActiveX Cache"
extern const char* const kModuleUsagePrefix;
extern const char* const kSharedDllsKey;
extern const char* const kWriteErrorText;

}  // namespace ietest
