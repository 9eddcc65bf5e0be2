#include "streams/segmented_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes step by 31 modulo 256. As 31 is odd, all 256 values occur before the sequence repeats, so
// positions less than 256 apart hold different bytes and a small shift or a lost byte shows in a
// comparison.
Bytes pattern(size_t count, uint8_t seed) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(seed + i * 31);
  return out;
}

struct SegmentShape {
  int32_t start;
  int32_t capacity;
  int32_t used;
};

// Walks from the head, so segments already released by reads do not appear.
std::vector<SegmentShape> shape(const SegmentedBuffer& buffer) {
  std::vector<SegmentShape> out;
  for (const SegmentedBuffer::Segment* s = buffer.headSegment(); s != nullptr; s = s->next)
    out.push_back({s->start, s->capacity, s->used});
  return out;
}

void expectShape(const SegmentedBuffer& buffer, const std::vector<SegmentShape>& expected) {
  std::vector<SegmentShape> actual = shape(buffer);
  // The assertion leaves this function on a mismatch, which keeps the loop below from indexing
  // past the shorter list. The calling test still goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].start, expected[i].start) << "segment " << i;
    EXPECT_EQ(actual[i].capacity, expected[i].capacity) << "segment " << i;
    EXPECT_EQ(actual[i].used, expected[i].used) << "segment " << i;
  }
}

// `segments` is the chain expected after all of `appends`, head first, with nothing read in
// between.
struct AppendCase {
  const char* name;
  std::vector<int32_t> appends;
  std::vector<SegmentShape> segments;
};

// Makes the case's appends, checks the counts and the segments, and returns every byte appended, in order.
Bytes appendAll(SegmentedBuffer& buffer, const AppendCase& c) {
  Bytes all;
  int32_t total = 0;
  for (int32_t count : c.appends) {
    // The seed is the running total cut to eight bits, so successive appends usually start on
    // different values and pieces joined in the wrong order can be noticed.
    Bytes data = pattern(static_cast<size_t>(count), static_cast<uint8_t>(total));
    EXPECT_EQ(buffer.append(data.data(), count), count);
    all.insert(all.end(), data.begin(), data.end());
    total += count;
  }
  EXPECT_EQ(buffer.size(), total);
  // Appending moves only the size; the cursor belongs to reads.
  EXPECT_EQ(buffer.cursor(), 0);
  expectShape(buffer, c.segments);
  return all;
}

class AppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTest, FillsTheTailBeforeMakingSegmentsOfAtLeast1024) {
  SegmentedBuffer buffer;
  appendAll(buffer, GetParam());
}

// SplitOverTheTail: after 1000 bytes the tail has room for 24, so 2000 more leave a rest of 1976,
// above the 1024 minimum, and the new segment gets exactly that capacity. In SmallRestAfterTheTail
// the rest is 76, so the minimum applies.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AppendTest,
    ::testing::Values(AppendCase{"TenBytes", {10}, {{0, 1024, 10}}},
                      AppendCase{"FillExactly", {10, 1014}, {{0, 1024, 1024}}},
                      AppendCase{"OneMore", {10, 1014, 1}, {{0, 1024, 1024}, {1024, 1024, 1}}},
                      AppendCase{"LargeAtOnce", {5000}, {{0, 5000, 5000}}},
                      AppendCase{"SplitOverTheTail", {1000, 2000}, {{0, 1024, 1024}, {1024, 1976, 1976}}},
                      AppendCase{"SmallRestAfterTheTail", {1000, 100}, {{0, 1024, 1024}, {1024, 1024, 76}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The growing form holds what arrived: a new segment is the append's rest or the bytes received so far, whichever
// is more.
class GrowingAppendTest : public ::testing::TestWithParam<AppendCase> {};

// The read back matters as much as the shape: one call has to join the segments in append order.
TEST_P(GrowingAppendTest, HoldsWhatArrivedAndGrowsWithIt) {
  SegmentedBuffer buffer{SegmentedBuffer::Growing{}};
  Bytes all = appendAll(buffer, GetParam());
  Bytes back(all.size());
  EXPECT_EQ(buffer.read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, all);
}

// HeaderThenPieces: 13 bytes make a segment of 13; the next 500 exceed the 13 received, giving
// 500; the last 500 are fewer than the 513 received, giving capacity 513 with 500 used. That
// leaves the 13 free bytes which FillsTheTailFirst then fills without a new segment.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GrowingAppendTest,
    ::testing::Values(AppendCase{"OneByte", {1}, {{0, 1, 1}}},
                      AppendCase{"HeaderThenPieces", {13, 500, 500}, {{0, 13, 13}, {13, 500, 500}, {513, 513, 500}}},
                      AppendCase{"FillsTheTailFirst", {13, 500, 500, 13},
                                 {{0, 13, 13}, {13, 500, 500}, {513, 513, 513}}},
                      AppendCase{"DoublesWithWhatArrived", {8192, 8192, 1, 16383, 1},
                                 {{0, 8192, 8192}, {8192, 8192, 8192}, {16384, 16384, 16384}, {32768, 32768, 1}}},
                      AppendCase{"LargeAtOnce", {20000}, {{0, 20000, 20000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// reserve() then appends: the reserved room takes the appends whole, a tail with room enough is left as it is, and
// the bytes read back in order across an empty reserved segment.
struct ReserveStep {
  bool reserve;  // else an append
  int32_t count;
};

struct ReserveCase {
  const char* name;
  std::vector<ReserveStep> steps;
  std::vector<SegmentShape> segments;
};

class ReserveTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveTest, AppendsFillTheReservedSegment) {
  SegmentedBuffer buffer;
  Bytes all;
  for (const ReserveStep& step : GetParam().steps) {
    if (step.reserve) {
      EXPECT_TRUE(buffer.reserve(step.count));
      continue;
    }
    Bytes data = pattern(static_cast<size_t>(step.count), static_cast<uint8_t>(all.size()));
    EXPECT_EQ(buffer.append(data.data(), step.count), step.count);
    all.insert(all.end(), data.begin(), data.end());
  }
  expectShape(buffer, GetParam().segments);
  EXPECT_EQ(buffer.size(), static_cast<int32_t>(all.size()));
  Bytes back(all.size() + 1, 0xEE);
  EXPECT_EQ(buffer.read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(all.size()));
  back.pop_back();
  EXPECT_EQ(back, all);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReserveTest,
    ::testing::Values(
        ReserveCase{"WholeBodyInOneSegment", {{true, 5000}, {false, 9}, {false, 4000}, {false, 991}},
                    {{0, 5000, 5000}}},
        ReserveCase{"SmallReserveGetsTheMinimum", {{true, 10}, {false, 10}}, {{0, 1024, 10}}},
        ReserveCase{"TailWithRoomIsKept", {{false, 100}, {true, 900}, {false, 900}}, {{0, 1024, 1000}}},
        ReserveCase{"TailTooSmallGetsOneBehind", {{false, 1000}, {true, 3000}, {false, 3000}},
                    {{0, 1024, 1000}, {1000, 3000, 3000}}},
        ReserveCase{"EmptyReservedSegmentIsPassed", {{false, 1024}, {true, 2000}}, {{0, 1024, 1024}, {1024, 2000, 0}}},
        ReserveCase{"NothingToReserve", {{true, 0}, {true, -5}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentedBufferTest, AReservedSegmentIsReadyAsOnePiece) {
  SegmentedBuffer buffer;
  Bytes data = pattern(6000, 9);
  ASSERT_TRUE(buffer.reserve(6000));
  for (int32_t at = 0; at < 6000; at += 1500) buffer.append(data.data() + at, 1500);
  uint8_t first = 0;
  ASSERT_EQ(buffer.read(&first, 1), 1);
  ASSERT_EQ(buffer.readyInFirst(), 5999);
  EXPECT_EQ(Bytes(buffer.readyDataInFirst(), buffer.readyDataInFirst() + 5999), Bytes(data.begin() + 1, data.end()));
}

TEST(SegmentedBufferTest, SerialsComeFromOneProcessWideCounter) {
  SegmentedBuffer first;
  SegmentedBuffer second;
  int32_t before = SegmentedBuffer::segmentCounter();
  Bytes data = pattern(1500, 1);
  first.append(data.data(), 1000);
  second.append(data.data(), 10);
  // 24 bytes top up the first segment and the other 1476 open a second one, which takes the third
  // serial.
  first.append(data.data(), 1500);
  EXPECT_EQ(SegmentedBuffer::segmentCounter(), before + 3);
  EXPECT_EQ(first.headSegment()->serial, before);
  EXPECT_EQ(second.headSegment()->serial, before + 1);
  EXPECT_EQ(first.headSegment()->next->serial, before + 2);
  // Filling the tail takes no serial.
  second.append(data.data(), 100);
  EXPECT_EQ(SegmentedBuffer::segmentCounter(), before + 3);
}

TEST(SegmentedBufferTest, NothingToAppendOrReadGivesZero) {
  SegmentedBuffer buffer;
  uint8_t out[4];
  EXPECT_EQ(buffer.read(out, 4), 0);
  EXPECT_EQ(buffer.append("abc", 0), 0);
  EXPECT_EQ(buffer.append("abc", -1), 0);
  // Rejected counts return before any allocation, so no segment exists yet.
  EXPECT_EQ(buffer.headSegment(), nullptr);
  buffer.append("abc", 3);
  // Neither a zero count nor a null destination may move the cursor, although a byte run is
  // waiting.
  EXPECT_EQ(buffer.read(out, 0), 0);
  EXPECT_EQ(buffer.read(nullptr, 3), 0);
  EXPECT_EQ(buffer.cursor(), 0);
}

// The appends fill two segments of 1024 and put 952 bytes in a third, so a single read has to
// cross two boundaries.
TEST(SegmentedBufferTest, ReadsAcrossSegmentsAndStopsAtTheEnd) {
  SegmentedBuffer buffer;
  Bytes data = pattern(3000, 7);
  buffer.append(data.data(), 1000);
  buffer.append(data.data() + 1000, 1000);
  buffer.append(data.data() + 2000, 1000);
  Bytes out(4000, 0xEE);
  EXPECT_EQ(buffer.read(out.data(), 4000), 3000);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3000), data);
  // The filler byte just behind the data shows that a short read leaves the rest of the
  // destination untouched.
  EXPECT_EQ(out[3000], 0xEE);
  EXPECT_EQ(buffer.cursor(), 3000);
  EXPECT_EQ(buffer.read(out.data(), 1), 0);
}

TEST(SegmentedBufferTest, TheNextReadReleasesSegmentsTheCursorLeft) {
  SegmentedBuffer buffer;
  Bytes data = pattern(2000, 3);
  buffer.append(data.data(), 1000);
  buffer.append(data.data() + 1000, 1000);
  Bytes out(2000);
  ASSERT_EQ(buffer.read(out.data(), 1500), 1500);
  // The read ended in the second segment, but releasing happens at the start of a walking read,
  // before the cursor advances, so the first segment is still held.
  EXPECT_EQ(buffer.headSegment()->start, 0);
  ASSERT_EQ(buffer.read(out.data() + 1500, 10), 10);
  EXPECT_EQ(buffer.headSegment()->start, 1024);
  EXPECT_EQ(buffer.headSegment()->next, nullptr);
  // Size counts every byte received and the cursor is a position in that whole stream; releasing a
  // segment lowers neither.
  EXPECT_EQ(buffer.size(), 2000);
  EXPECT_EQ(buffer.cursor(), 1510);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 1510), Bytes(data.begin(), data.begin() + 1510));
}

TEST(SegmentedBufferTest, AReaderFollowsAWriterThroughOneBuffer) {
  SegmentedBuffer buffer;
  Bytes data = pattern(5000, 9);
  Bytes out;
  size_t written = 0;
  for (size_t step : {300, 900, 1, 2000, 1799}) {
    buffer.append(data.data() + written, static_cast<int32_t>(step));
    written += step;
    Bytes piece(700);
    // Each round reads until 0, leaving the cursor at the tail's end. The next append may extend
    // that same segment: after 300 bytes, the 900 that follow put 724 there and 176 in a new one,
    // and the reader must find both.
    int32_t got;
    while ((got = buffer.read(piece.data(), 700)) > 0) out.insert(out.end(), piece.begin(), piece.begin() + got);
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(buffer.size(), 5000);
  EXPECT_EQ(buffer.cursor(), 5000);
}

// When the head holds everything received, compact() returns early, so the segment's address and
// the serial counter stay as they were.
TEST(SegmentedBufferTest, CompactOfOneFullSegmentChangesNothing) {
  SegmentedBuffer buffer;
  Bytes data = pattern(600, 2);
  buffer.append(data.data(), 600);
  const SegmentedBuffer::Segment* before = buffer.headSegment();
  int32_t counter = SegmentedBuffer::segmentCounter();
  EXPECT_TRUE(buffer.compact());
  EXPECT_EQ(buffer.headSegment(), before);
  EXPECT_EQ(SegmentedBuffer::segmentCounter(), counter);
  EXPECT_EQ(buffer.size(), 600);

  SegmentedBuffer empty;
  EXPECT_TRUE(empty.compact());
  EXPECT_EQ(empty.headSegment(), nullptr);
}

TEST(SegmentedBufferTest, CompactAfterAPartialReadKeepsOnlyTheUnreadBytes) {
  SegmentedBuffer buffer;
  Bytes data = pattern(3000, 5);
  buffer.append(data.data(), 1000);
  buffer.append(data.data() + 1000, 2000);
  Bytes out(1200);
  ASSERT_EQ(buffer.read(out.data(), 1200), 1200);
  int32_t counter = SegmentedBuffer::segmentCounter();
  EXPECT_TRUE(buffer.compact());
  EXPECT_EQ(SegmentedBuffer::segmentCounter(), counter + 1);
  // After compaction the size is the unread amount, 3000 - 1200, because the cursor restarts at 0.
  EXPECT_EQ(buffer.size(), 1800);
  EXPECT_EQ(buffer.cursor(), 0);
  ASSERT_NE(buffer.headSegment(), nullptr);
  EXPECT_EQ(buffer.headSegment()->next, nullptr);
  EXPECT_EQ(buffer.headSegment()->start, 0);
  EXPECT_EQ(buffer.headSegment()->used, 1800);
  Bytes rest(1800);
  EXPECT_EQ(buffer.read(rest.data(), 1800), 1800);
  EXPECT_EQ(rest, Bytes(data.begin() + 1200, data.end()));
  // Appends after compaction continue behind the kept bytes.
  buffer.append("xyz", 3);
  uint8_t three[3];
  EXPECT_EQ(buffer.read(three, 3), 3);
  EXPECT_EQ(Bytes(three, three + 3), Bytes({'x', 'y', 'z'}));
}

TEST(SegmentedBufferTest, CopyOutHandsOutTheBytesAndReleasesTheBuffer) {
  SegmentedBuffer buffer;
  Bytes data = pattern(2500, 4);
  buffer.append(data.data(), 1000);
  buffer.append(data.data() + 1000, 1500);
  ASSERT_EQ(buffer.size(), 2500);
  // The size has to be taken before copyOut(), which resets it to 0.
  Bytes out(static_cast<size_t>(buffer.size()));
  EXPECT_TRUE(buffer.copyOut(out.data()));
  EXPECT_EQ(out, data);
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.cursor(), 0);
  EXPECT_EQ(buffer.headSegment(), nullptr);

  SegmentedBuffer empty;
  // With no segments nothing is copied, so the null destination is never written.
  EXPECT_TRUE(empty.copyOut(nullptr));
}

TEST(SegmentedBufferTest, ReleaseZeroesEverythingAndTheBufferIsUsableAgain) {
  SegmentedBuffer buffer;
  Bytes data = pattern(3000, 6);
  buffer.append(data.data(), 3000);
  Bytes out(100);
  buffer.read(out.data(), 100);
  EXPECT_TRUE(buffer.release());
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.cursor(), 0);
  EXPECT_EQ(buffer.headSegment(), nullptr);
  // Reading and appending here rely on release() clearing the current and tail pointers too, not
  // just the head; otherwise they would follow freed segments.
  EXPECT_EQ(buffer.read(out.data(), 1), 0);
  buffer.append("ab", 2);
  uint8_t two[2];
  EXPECT_EQ(buffer.read(two, 2), 2);
  EXPECT_EQ(two[0], 'a');
  // With no tail left, the first new segment starts at 0 again instead of continuing from 3000.
  EXPECT_EQ(buffer.headSegment()->start, 0);
}

// Lent segments: read like the buffer's own, each given back to its lender exactly once, when the buffer would
// free it (the cursor has left it and the next read comes, or the buffer is compacted or released).
class CountingLender : public SegmentedBuffer::Lender {
 public:
  SegmentedBuffer::Segment* lend(const uint8_t* bytes, int32_t count) {
    auto* segment = new SegmentedBuffer::Segment;
    segment->data = const_cast<uint8_t*>(bytes);
    segment->capacity = count;
    segment->used = count;
    segment->lender = this;
    return segment;
  }
  void giveBack(SegmentedBuffer::Segment* segment) override {
    ++givenBack;
    delete segment;
  }
  int givenBack = 0;
};

TEST(SegmentedBufferTest, LentSegmentsAreReadInPlaceAndGivenBackOnce) {
  CountingLender lender;
  const Bytes lent = {10, 11, 12, 13, 14};
  const Bytes more = {20, 21, 22};
  {
    SegmentedBuffer buffer;
    buffer.append(Bytes{1, 2}.data(), 2);
    buffer.appendLent(lender.lend(lent.data(), 5));
    buffer.appendLent(lender.lend(more.data(), 3));
    buffer.append(Bytes{30}.data(), 1);  // after a lent segment: a segment of the buffer's own
    EXPECT_EQ(buffer.size(), 11);
    uint8_t out[16] = {};
    EXPECT_EQ(buffer.read(out, 4), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 10, 11}));
    EXPECT_EQ(buffer.read(out, 5), 5);  // releases the first own segment, then reads into the second lent one
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{12, 13, 14, 20, 21}));
    EXPECT_EQ(lender.givenBack, 0);
    EXPECT_EQ(buffer.read(out, 1), 1);  // the first lent segment, left behind, goes back now
    EXPECT_EQ(out[0], 22);
    EXPECT_EQ(lender.givenBack, 1);
    EXPECT_EQ(lent, (Bytes{10, 11, 12, 13, 14}));  // read, never written
    EXPECT_TRUE(buffer.compact());  // the unread byte in a segment of its own; the second lent one goes back
    EXPECT_EQ(lender.givenBack, 2);
    EXPECT_EQ(buffer.read(out, 4), 1);
    EXPECT_EQ(out[0], 30);
  }
  SegmentedBuffer buffer;
  buffer.appendLent(lender.lend(lent.data(), 5));
  buffer.release();
  EXPECT_EQ(lender.givenBack, 3);
  buffer.appendLent(lender.lend(lent.data(), 5));
  // The destructor gives back what is still held.
}

}  // namespace
