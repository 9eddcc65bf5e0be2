// Test archives made with the library's writing side, as the product's archive is: members in order, and the same
// with one member damaged. Portable: the shell's and the installers' tests use them on Windows and on the host. No
// state; each call builds its archive through a temporary file of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

class ChunkDocument;
class FileChunk;

namespace shell_test {

// A member of a test archive; `name` null for a member without a name.
struct Member {
  const char* name;
  std::string contents;
};

// The bytes of a "0300" archive built with the library's writing side: `fill` adds chunks to the document. Empty
// when it cannot be built.
std::string buildArchive(const std::function<void(ChunkDocument&)>& fill);
// An archive of top-level "BIN " members, in order.
std::string buildArchive(const std::vector<Member>& members);
// A new FileChunk holding `member`.
FileChunk* newMember(const Member& member);

// What a test archive does to one member (the target): every archive but NoRecord and CutShortNoRecord ends with a
// checksum record listing the members as they are, apart from the target's entry as said.
enum class Damage {
  None,              // the target is whole and listed
  CutShort,          // the target's size field claims 7 bytes more than its record holds
  CutShortNoRecord,  // as CutShort, in an archive without a checksum record
  ContentsDiffer,    // the record gives the target another CRC-32
  SizeDiffers,       // the record gives the target another size
  RecordDamaged,     // the record's entry for the target has another name, and the record's own CRC-32 fails
  NoRecord,          // no checksum record
  Unlisted,          // the record (intact) leaves the target out
  Missing,           // the record lists the target, whose own record the archive lacks
  NameCase,          // the target's name in the archive has the case of its first letter changed; the record keeps it
};
// An archive of top-level members, in order, damaged as `damage` says at the member named `target`.
std::string buildDamagedArchive(const std::vector<Member>& members, const char* target, Damage damage);

}  // namespace shell_test
