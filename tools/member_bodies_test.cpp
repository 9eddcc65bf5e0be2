// MemberBodies: a member streamed from its file is handed out as its body (the bytes writeBody writes), any other
// chunk is left to be staged, and the pieces the members read share a bounded amount of memory.
#include "tools/member_bodies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"
#include "tools/input_member.h"

namespace {

using test_bytes::Bytes;

TEST(MemberBodiesTest, HandsOutStreamedMembersAndLeavesOthersToBeStaged) {
  std::string work = testsupport::makeTempFolder("member-bodies-test");
  ASSERT_FALSE(work.empty());
  std::string path = work + "/in.bin";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before the member reads it.
  std::ofstream(path, std::ios::binary) << std::string(5000, 'q');
  uint64_t done = 0;
  InputMember member(path, 5000, nullptr, &done);
  member.setName("in.bin");
  FileChunk held;
  ASSERT_TRUE(held.setContents(reinterpret_cast<const uint8_t*>("abc"), 3));

  MemberBodies bodies({&member});
  int32_t size = -1;
  // A chunk that was not among the inputs gets a null body, and size must keep its -1, so a caller
  // can tell it from a real size.
  EXPECT_EQ(bodies.openBody(&held, &size), nullptr);
  EXPECT_EQ(size, -1);
  ChunkStream* body = bodies.openBody(&member, &size);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(size, member.bodySize());
  Bytes read(static_cast<size_t>(size));
  EXPECT_EQ(body->readBytes(read.data(), size), size);
  bodies.closeBody(body);

  // The same member is now written the ordinary way, and both routes must yield identical bytes.
  SegmentedBuffer buffer;
  {
    // The inner scope ends the stream's life before the buffer it writes to is drained.
    ChunkStream stream(&buffer, true);
    ASSERT_TRUE(member.writeBody(&stream));
  }
  EXPECT_TRUE(read == test_bytes::drain(buffer));
  EXPECT_TRUE(testsupport::removeTree(work));
}

TEST(MemberBodiesTest, PiecesShareABoundedAmountOfMemory) {
  struct Case {
    size_t members;
    int32_t piece;
  };
  // No members must not divide by zero and gives the maximum; one member's 4194304 bytes is capped
  // at 65536; 300 members get 13981 each, within the limits; 100000 would get 41, so the minimum
  // of 4096 applies, and the total then exceeds kHeldBytes.
  for (const Case& c : {Case{0, MemberBodies::kMostPiece}, Case{1, MemberBodies::kMostPiece},
                        Case{300, static_cast<int32_t>(MemberBodies::kHeldBytes / 300)},
                        Case{100000, MemberBodies::kLeastPiece}}) {
    // Owns the members, since inputs holds only raw pointers to them.
    std::vector<std::unique_ptr<InputMember>> members;
    std::vector<InputMember*> inputs;
    for (size_t i = 0; i < c.members; ++i) {
      members.push_back(std::make_unique<InputMember>("unused", 0, nullptr, nullptr));
      inputs.push_back(members.back().get());
    }
    EXPECT_EQ(MemberBodies(inputs).pieceSize(), c.piece) << c.members << " members";
  }
}

}  // namespace
