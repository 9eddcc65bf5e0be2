/*
 * Checks the resource lookup on small images built in memory, each holding one resource, so no
 * executable file is needed. The tests build an image, in some cases cut or patch it, and mostly
 * pass it to lookup(), which returns either the payload or the reason for the refusal as one
 * string. Since both are plain strings, `found` is what tells them apart.
 */
#include "tools/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/test_pe_image.h"

namespace {

using test_pe::kSectionFileOffset;
using test_pe::put32;

std::vector<uint8_t> makeImage(const char* type, uint16_t id, const std::string& payload) {
  return test_pe::makeImage(type, id, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

std::string lookup(const std::vector<uint8_t>& image, const char* type, uint16_t id, bool* found) {
  PeImage pe(image.data(), image.size());
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string reason;
  *found = pe.findResource(type, id, &data, &size, &reason);
  if (!*found) return reason;
  return std::string(reinterpret_cast<const char*>(data), size);
}

TEST(PeImageTest, FindsTheNamedResourceByTypeAndId) {
  std::vector<uint8_t> image = makeImage("BINARY", 113, "INST0300 payload");
  bool found;
  EXPECT_EQ(lookup(image, "BINARY", 113, &found), "INST0300 payload");
  EXPECT_TRUE(found);
  EXPECT_EQ(lookup(image, "binary", 113, &found), "INST0300 payload");
  EXPECT_TRUE(found);
}

TEST(PeImageTest, ReportsAMissingTypeOrId) {
  std::vector<uint8_t> image = makeImage("BINARY", 113, "x");
  bool found;
  EXPECT_FALSE(lookup(image, "BINARY", 114, &found).empty());
  EXPECT_FALSE(found);
  // A prefix and an extension of the stored name: a comparison that stopped at the end of the
  // shorter one would accept both.
  lookup(image, "BINAR", 113, &found);
  EXPECT_FALSE(found);
  lookup(image, "BINARYX", 113, &found);
  EXPECT_FALSE(found);
}

TEST(PeImageTest, TellsExecutablesFromOtherBytes) {
  std::vector<uint8_t> image = makeImage("BINARY", 113, "x");
  EXPECT_TRUE(PeImage(image.data(), image.size()).looksLikePe());
  const uint8_t archive[] = {'I', 'N', 'S', 'T', '0', '3', '0', '0'};
  EXPECT_FALSE(PeImage(archive, sizeof archive).looksLikePe());
  EXPECT_FALSE(PeImage(nullptr, 0).looksLikePe());
}

// Every truncation of a valid image stays inside the bytes and is refused rather than misread.
TEST(PeImageTest, TruncatedImagesAreRefused) {
  std::vector<uint8_t> image = makeImage("BINARY", 113, "0123456789");
  for (size_t length = 0; length < image.size(); ++length) {
    // The payload ends the image, at 0x200 + 0x100 + 10 = 778 bytes, so even the longest cut, 777,
    // loses its last byte.
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(length));
    bool found;
    lookup(cut, "BINARY", 113, &found);
    EXPECT_FALSE(found) << "length " << length;
  }
}

// Offsets pointing anywhere (including far outside the file) never lead outside the bytes.
TEST(PeImageTest, DamagedOffsetsAreRefused) {
  struct Patch {
    size_t at;
    uint32_t value;
  };
  // The high bit marks a name string or a subdirectory; it stays set so that only the offset below
  // it is damaged. The last patch covers two 16-bit counts, named entries and id entries, making
  // each 65535.
  const Patch patches[] = {
      {0x3C, 0xFFFFFFF0u},                            // PE header far away
      {kSectionFileOffset + 20, 0x80000000u | 0xFFFFFF},  // level 2 outside the section
      {kSectionFileOffset + 16, 0x80000000u | 0x7FFFFFFF},  // type name outside
      {kSectionFileOffset + 0x48, 0xFFFFFFF0u},       // data RVA outside every section
      {kSectionFileOffset + 0x4C, 0x7FFFFFFFu},       // data size past the end
      {kSectionFileOffset + 12, 0xFFFFFFFFu},         // absurd entry counts
  };
  for (const Patch& patch : patches) {
    // A fresh image for each patch, so that a refusal comes from that patch alone.
    std::vector<uint8_t> image = makeImage("BINARY", 113, "0123456789");
    put32(image, patch.at, patch.value);
    bool found;
    lookup(image, "BINARY", 113, &found);
    EXPECT_FALSE(found) << "patch at " << patch.at;
  }
}

}  // namespace
