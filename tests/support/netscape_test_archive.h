// The archives of the Netscape installer's tests: members given as (name, contents) pairs, and contents whose
// pieces differ from each other. Portable (Windows and host tests); no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace netscape_test {

using Members = std::vector<std::pair<std::string, std::string>>;

// A "0300" archive holding `members` (name, contents) as top-level "BIN " chunks, built with the library's writing
// side. Empty when it cannot be built.
std::string buildArchive(const Members& members);
// `size` bytes of a pattern that differs from piece to piece, so misplaced pieces show.
std::string patternBytes(size_t size, uint32_t seed);

}  // namespace netscape_test
