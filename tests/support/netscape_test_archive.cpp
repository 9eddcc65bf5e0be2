/*
 * Adapts name and contents pairs to the shared archive builder, and derives test contents from a
 * seed alone, so equal seeds give equal bytes.
 */
#include "tests/support/netscape_test_archive.h"

#include "tests/support/test_archive.h"

namespace netscape_test {

std::string buildArchive(const Members& members) {
  std::vector<shell_test::Member> named;
  for (const auto& member : members) named.push_back({member.first.c_str(), member.second});
  return shell_test::buildArchive(named);
}

std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because low bits of such a state repeat soonest: bit 0 merely
    // alternates.
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace netscape_test
