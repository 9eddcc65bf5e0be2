#include "tools/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

constexpr size_t kSectionFileOffset = 0x200;
constexpr uint32_t kSectionRva = 0x1000;

// A minimal PE32 image with one resource section holding `type`/`id` (language 1033) with `payload`.
std::vector<uint8_t> makeImage(const char* type, uint16_t id, const std::string& payload) {
  std::vector<uint8_t> b(kSectionFileOffset + 0x100 + payload.size(), 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  put16(b, coff, 0x14C);
  put16(b, coff + 2, 1);      // one section
  put16(b, coff + 16, 0xE0);  // optional header size
  size_t optional = coff + 20;
  put16(b, optional, 0x10B);
  put32(b, optional + 92, 16);  // data directories
  size_t sectionTable = optional + 0xE0;
  std::memcpy(&b[sectionTable], ".rsrc", 5);
  uint32_t sectionSize = static_cast<uint32_t>(b.size() - kSectionFileOffset);
  put32(b, sectionTable + 8, sectionSize);
  put32(b, sectionTable + 12, kSectionRva);
  put32(b, sectionTable + 16, sectionSize);
  put32(b, sectionTable + 20, kSectionFileOffset);
  put32(b, optional + 96 + 16, kSectionRva);
  put32(b, optional + 96 + 20, sectionSize);

  size_t r = kSectionFileOffset;
  // Root: one named entry -> level 2 at 0x18.
  put16(b, r + 12, 1);
  put32(b, r + 16, 0x80000000u | 0x60);
  put32(b, r + 20, 0x80000000u | 0x18);
  // Level 2: one id entry -> level 3 at 0x30.
  put16(b, r + 0x18 + 14, 1);
  put32(b, r + 0x18 + 16, id);
  put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
  // Level 3: language 1033 -> data entry at 0x48.
  put16(b, r + 0x30 + 14, 1);
  put32(b, r + 0x30 + 16, 1033);
  put32(b, r + 0x30 + 20, 0x48);
  // Data entry: the bytes at 0x100 of the section.
  put32(b, r + 0x48, kSectionRva + 0x100);
  put32(b, r + 0x48 + 4, static_cast<uint32_t>(payload.size()));
  // The type name as a counted UTF-16 string.
  size_t length = std::strlen(type);
  put16(b, r + 0x60, static_cast<uint32_t>(length));
  for (size_t i = 0; i < length; ++i) put16(b, r + 0x62 + 2 * i, static_cast<uint8_t>(type[i]));
  std::memcpy(&b[r + 0x100], payload.data(), payload.size());
  return b;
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
  const Patch patches[] = {
      {0x3C, 0xFFFFFFF0u},                            // PE header far away
      {kSectionFileOffset + 20, 0x80000000u | 0xFFFFFF},  // level 2 outside the section
      {kSectionFileOffset + 16, 0x80000000u | 0x7FFFFFFF},  // type name outside
      {kSectionFileOffset + 0x48, 0xFFFFFFF0u},       // data RVA outside every section
      {kSectionFileOffset + 0x4C, 0x7FFFFFFFu},       // data size past the end
      {kSectionFileOffset + 12, 0xFFFFFFFFu},         // absurd entry counts
  };
  for (const Patch& patch : patches) {
    std::vector<uint8_t> image = makeImage("BINARY", 113, "0123456789");
    put32(image, patch.at, patch.value);
    bool found;
    lookup(image, "BINARY", 113, &found);
    EXPECT_FALSE(found) << "patch at " << patch.at;
  }
}

}  // namespace
