/*
 * Checks parse on hand-made bytes and matches on a seal filled in by hand, each with inputs that
 * differ from the good one in a single respect.
 */
#include "shell/archive_seal.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "shell/crc32.h"

namespace {

TEST(ArchiveSeal, ReadsOnlyTheTwelveBytesOfASeal) {
  // The thirteenth byte is there so that the call with length 13 stays inside the array.
  const uint8_t bytes[] = {'S', 'E', 'A', 'L', 0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04, 0xFF};
  const ArchiveSeal seal = ArchiveSeal::parse(bytes, 12);
  EXPECT_TRUE(seal.wellFormed);
  EXPECT_EQ(seal.size, 0x40302010u);
  EXPECT_EQ(seal.crc, 0x04030201u);
  EXPECT_FALSE(ArchiveSeal::parse(bytes, 13).wellFormed);
  EXPECT_FALSE(ArchiveSeal::parse(bytes, 11).wellFormed);
  EXPECT_FALSE(ArchiveSeal::parse(nullptr, 12).wellFormed);
  const uint8_t other[] = {'S', 'E', 'A', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ArchiveSeal::parse(other, 12).wellFormed);
}


TEST(ArchiveSeal, MatchesOnlyTheBytesItDescribes) {
  const char archive[] = "INST0300 archive bytes";
  ArchiveSeal seal;
  // Counts the terminating null too: 23 bytes.
  seal.size = sizeof archive;
  seal.crc = Crc32::of(archive, sizeof archive);
  EXPECT_FALSE(seal.matches(archive, sizeof archive)) << "a seal not read from a resource vouches for nothing";
  seal.wellFormed = true;
  EXPECT_TRUE(seal.matches(archive, sizeof archive));
  EXPECT_FALSE(seal.matches(archive, sizeof archive - 1));
  char changed[sizeof archive];
  for (size_t i = 0; i < sizeof archive; ++i) changed[i] = archive[i];
  // One flipped bit leaves the size equal, so only the CRC-32 can tell the difference.
  changed[3] ^= 1;
  EXPECT_FALSE(seal.matches(changed, sizeof changed));
  // Refused by the size alone, 0 against 23.
  EXPECT_FALSE(seal.matches(nullptr, 0));
}

}  // namespace
