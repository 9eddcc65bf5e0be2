#include "tools/pe_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_pe_image.h"

namespace {

using test_pe::kSectionFileOffset;
using test_pe::put32;

std::vector<uint8_t> makeImage(const char* type, uint16_t id, const std::string& payload) {
  return test_pe::makeImage(type, id, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

// The same lookup in a file, read at the offsets the lookup needs: the resource's bytes, or the reason.
std::string lookupInFile(const std::vector<uint8_t>& image, const char* type, uint16_t id, bool* found) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return "";
  if (!image.empty()) {
    EXPECT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
  }
  const PeImage pe = PeImage::inFile(file, image.size());
  size_t offset = 0;
  size_t size = 0;
  std::string reason;
  *found = pe.findResourceAt(type, id, &offset, &size, &reason);
  std::string text = reason;
  if (*found) {
    text.assign(size, '\0');
    EXPECT_EQ(std::fseek(file, static_cast<long>(offset), SEEK_SET), 0);
    EXPECT_EQ(std::fread(&text[0], 1, size, file), size);
  }
  std::fclose(file);
  return text;
}

// Looks the resource up in memory, and checks that the file form finds the same (or refuses for the same reason).
std::string lookup(const std::vector<uint8_t>& image, const char* type, uint16_t id, bool* found) {
  PeImage pe(image.data(), image.size());
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string reason;
  *found = pe.findResource(type, id, &data, &size, &reason);
  std::string text = *found ? std::string(reinterpret_cast<const char*>(data), size) : reason;
  bool foundInFile = false;
  EXPECT_EQ(lookupInFile(image, type, id, &foundInFile), text);
  EXPECT_EQ(foundInFile, *found);
  return text;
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

// From a file only the headers and the resource directory are read, however large the resource.
TEST(PeImageTest, AFileIsReadOnlyWhereItsStructuresLie) {
  const std::string payload(8 << 20, 'x');
  std::vector<uint8_t> image = makeImage("BINARY", 113, payload);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
  const PeImage pe = PeImage::inFile(file, image.size());
  size_t offset = 0;
  size_t size = 0;
  std::string reason;
  ASSERT_TRUE(pe.findResourceAt("BINARY", 113, &offset, &size, &reason)) << reason;
  EXPECT_EQ(offset, kSectionFileOffset + 0x100);
  EXPECT_EQ(size, payload.size());
  EXPECT_GT(pe.bytesRead(), 0u);
  EXPECT_LE(pe.bytesRead(), 8192u);
  std::fclose(file);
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
