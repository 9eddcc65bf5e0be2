#include "streams/scramble_cycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "streams/packed_file.h"
#include "tests/support/test_bytes.h"

namespace {

using test_bytes::Bytes;

// The keys of body offsets [0, count) after `seed`, stepped one by one by the reference generator.
Bytes keysAfter(uint32_t seed, size_t count) { return test_bytes::scrambled(Bytes(count, 0), seed); }

// Every seed's cycle is found, it holds for the generator stepped one by one, and apply() gives the generator's
// keys from the cycle's start on whatever the offset and length of the piece (pieces across the period's end,
// pieces longer than a period, pieces of a byte).
TEST(ScrambleCycle, KeysFromTheStartOnAreTheGenerators) {
  // 1139602 lies on a cycle of 691 states.
  const uint32_t seeds[] = {PackedFile::kDefaultSeed, 0, 1, 0x51ED, 1139602, 0x7FFFFFFEu, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ScrambleCycle cycle(seed, int64_t{1} << 23);
    ASSERT_TRUE(cycle.isFound());
    ASSERT_GT(cycle.period(), 0);
    const int64_t start = cycle.start();
    const size_t total = static_cast<size_t>(start) + 3 * static_cast<size_t>(cycle.period()) + 100;
    const Bytes keys = keysAfter(seed, total);
    for (size_t o = static_cast<size_t>(start); o + static_cast<size_t>(cycle.period()) < total; ++o) {
      ASSERT_EQ(keys[o], keys[o + static_cast<size_t>(cycle.period())]) << "offset " << o;
    }
    // Pieces of varied lengths, laid end to end from the start, and a few from other offsets.
    std::mt19937 random(seed);
    Bytes data = test_bytes::noise(total, seed + 1);
    Bytes got(data);
    const int32_t lengths[] = {1, 7, 8, 9, cycle.period() - 1, cycle.period(), cycle.period() + 1, 2 * cycle.period()};
    size_t at = static_cast<size_t>(start);
    for (int k = 0; at < total; ++k) {
      size_t n = static_cast<size_t>(lengths[k % 8]);
      if (n > total - at) n = total - at;
      cycle.apply(got.data() + at, got.data() + at, static_cast<int32_t>(n), static_cast<int64_t>(at));
      at += n;
    }
    for (size_t o = static_cast<size_t>(start); o < total; ++o) {
      ASSERT_EQ(got[o], static_cast<uint8_t>(data[o] ^ keys[o])) << "offset " << o;
    }
    for (int k = 0; k < 50; ++k) {
      const size_t from = static_cast<size_t>(start) + random() % (total - static_cast<size_t>(start));
      const size_t n = random() % (total - from) + 1;
      Bytes into(n);
      cycle.apply(data.data() + from, into.data(), static_cast<int32_t>(n), static_cast<int64_t>(from));
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(into[i], static_cast<uint8_t>(data[from + i] ^ keys[from + i])) << "piece at " << from << ", byte " << i;
      }
    }
    // Far past anything stepped: an offset a whole number of periods on gives the same keys.
    Bytes far(64);
    const int64_t farOffset = start + 5 + int64_t{1000003} * cycle.period();
    cycle.apply(Bytes(64, 0).data(), far.data(), 64, farOffset);
    EXPECT_EQ(far, Bytes(keys.begin() + start + 5, keys.begin() + start + 69));
  }
}

// A search that would need more steps than it may take finds nothing, and the step it stops at is the budget.
TEST(ScrambleCycle, BudgetTooSmallFindsNothing) {
  ScrambleCycle whole(PackedFile::kDefaultSeed, int64_t{1} << 23);
  ASSERT_TRUE(whole.isFound());
  // Brent's method closes the period when the state kept at start() comes round again.
  const int64_t needed = whole.start() + whole.period();
  EXPECT_FALSE(ScrambleCycle(PackedFile::kDefaultSeed, needed - 1).isFound());
  EXPECT_TRUE(ScrambleCycle(PackedFile::kDefaultSeed, needed).isFound());
  EXPECT_FALSE(ScrambleCycle(PackedFile::kDefaultSeed, 0).isFound());
}

}  // namespace
