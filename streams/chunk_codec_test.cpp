/*
 * Exercises the store codec in both directions: reads pass through a bounded chunk stream, which
 * does the zero-filling, while encode returns a malloc copy that the caller frees.
 */
#include "streams/chunk_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(StoreCodecTest, ReadsThroughTheSourceAndZeroFillsWhatItCannotDeliver) {
  SegmentedBuffer buffer;
  // The first four bytes are the little-endian length word 3 that bounds chunk, so 'd' lies
  // outside it.
  const uint8_t data[] = {3, 0, 0, 0, 'a', 'b', 'c', 'd'};
  buffer.append(data, sizeof data);
  ChunkStream root(&buffer, false);
  ChunkStream chunk(&root);
  ASSERT_EQ(chunk.streamBound(), 3);
  StoreCodec codec(&chunk);
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(codec.read(out, 8), 3);
  EXPECT_EQ(Bytes(out, out + 8), Bytes({'a', 'b', 'c', 0, 0, 0, 0, 0}));
  EXPECT_EQ(chunk.error(), 1);
  EXPECT_EQ(chunk.streamPosition(), 3);
  // The error word is still 1, so the stream returns before asking its source.
  EXPECT_EQ(codec.read(out, 1), 0);
}

TEST(StoreCodecTest, WithoutASourceReadsNothing) {
  StoreCodec codec(nullptr);
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(codec.read(out, 4), 0);
}

TEST(StoreCodecTest, EncodeCopiesTheBody) {
  StoreCodec codec(nullptr);
  for (int32_t length : {0, 1, 5000}) {
    Bytes data(static_cast<size_t>(length));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    int32_t outLength = -1;
    uint8_t* outData = nullptr;
    // At length 0 data() may be null; encode accepts that and still allocates one byte.
    ASSERT_TRUE(codec.encode(length, data.data(), &outLength, &outData)) << length;
    EXPECT_EQ(outLength, length);
    ASSERT_NE(outData, nullptr);
    EXPECT_EQ(Bytes(outData, outData + outLength), data);
    std::free(outData);
  }
}

TEST(StoreCodecTest, EncodeRefusesANegativeLength) {
  StoreCodec codec(nullptr);
  int32_t outLength = 7;
  // A non-null marker, never dereferenced, proves that encode clears the pointer before refusing.
  uint8_t* outData = reinterpret_cast<uint8_t*>(1);
  EXPECT_FALSE(codec.encode(-1, nullptr, &outLength, &outData));
  EXPECT_EQ(outData, nullptr);
}

}  // namespace
