#include "shell/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The checksum computed one bit at a time, straight from the polynomial.
uint32_t bitwise(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

struct KnownCase {
  const char* text;
  uint32_t crc;
};

class Crc32Known : public ::testing::TestWithParam<KnownCase> {};

TEST_P(Crc32Known, MatchesTheValuesOfZipAndPng) {
  const std::string text = GetParam().text;
  EXPECT_EQ(Crc32::of(text.data(), text.size()), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Texts, Crc32Known,
                         ::testing::Values(KnownCase{"", 0x00000000u}, KnownCase{"a", 0xE8B7BE43u},
                                           KnownCase{"123456789", 0xCBF43926u},
                                           KnownCase{"The quick brown fox jumps over the lazy dog", 0x414FA339u},
                                           KnownCase{"IEND", 0xAE426082u}));

TEST(Crc32, EqualsTheBitwiseChecksumForEveryLengthAndAlignment) {
  // Past the lengths that are folded sixteen and thirty-two bytes at a time (which of the two runs is the
  // processor's choice), every tail length after them included.
  std::vector<uint8_t> bytes(2100);
  uint32_t x = 99;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; start + length <= bytes.size(); length += 7) {
      std::vector<uint8_t> part(bytes.begin() + start, bytes.begin() + start + length);
      ASSERT_EQ(Crc32::of(bytes.data() + start, length), bitwise(part)) << start << "+" << length;
    }
  }
}

TEST(Crc32, ContinuingOverPiecesEqualsTheWholeAtAnyCut) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 5);
  const uint32_t whole = Crc32::of(bytes.data(), bytes.size());
  // The cuts at 0 and 100 make one piece empty, and an empty piece must leave the running checksum
  // unchanged.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    uint32_t crc = Crc32::update(0, bytes.data(), cut);
    EXPECT_EQ(Crc32::update(crc, bytes.data() + cut, bytes.size() - cut), whole) << cut;
  }
}

}  // namespace
