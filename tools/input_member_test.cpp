// InputMember: the record it writes from its file is byte for byte the record FileChunk writes from the same bytes
// held in memory (every packing), and an input that is not what it was measured to be is refused with its reason.
#include "tools/input_member.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"
#include "tests/support/temp_folder_test.h"
#include "tests/support/test_bytes.h"

namespace {

using test_bytes::Bytes;

// Gives each test a scratch folder, `work`, and a way to put files in it.
class InputMemberTest : public testsupport::TempFolderTest<> {
 protected:
  InputMemberTest() : TempFolderTest("input-member-test") {}
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = work + "/" + name;
    // Opening truncates, so a second call with the same name replaces the contents. The temporary
    // stream is closed at the end of this statement, before the path is used.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
};

// Packs one chunk into memory and returns the record's bytes, with writeRecord's result in *ok.
Bytes recordOf(Chunk* chunk, bool* ok) {
  SegmentedBuffer buffer;
  {
    // The inner scope ends the stream before the buffer it writes to is drained.
    ChunkStream stream(&buffer, true);
    *ok = chunk->writeRecord(&stream, 0, false, LzMode::Optimal, false);
  }
  return test_bytes::drain(buffer);
}

// From a file, and from a stream of unknown length spooled first (as standard input is).
TEST_F(InputMemberTest, WritesTheRecordAFileChunkWrites) {
  std::string contents;
  // The text begins "torvix 123456torvix 891011120torvix ": the word at each multiple of 7,
  // otherwise the remainder of i by 13.
  for (int i = 0; i < 20000; ++i) contents += (i % 7 == 0) ? "torvix " : std::to_string(i % 13);
  for (bool spooled : {false, true}) {
  for (const std::string& text : {std::string(), std::string("x"), contents}) {
    for (uint8_t packing : {0, 1, 2}) {
      std::string path = file("in.bin", text);
      int32_t size = -1;
      std::string problem;
      std::FILE* spool = nullptr;
      if (spooled) {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(InputMember::spool(stream, "standard input", &spool, &size, &problem)) << problem;
        std::fclose(stream);
        // With the source gone, the bytes can come only from the scratch copy.
        std::remove(path.c_str());
      } else {
        ASSERT_TRUE(InputMember::inspect(path, &size, &problem)) << problem;
      }
      EXPECT_EQ(size, static_cast<int32_t>(text.size()));
      uint64_t done = 0;
      // Both arms are temporaries, so the chosen one is built directly in `streamed`; the deleted
      // copy constructor is not needed.
      InputMember streamed = spooled ? InputMember(spool, "standard input", size, nullptr, &done)
                                     : InputMember(path, size, nullptr, &done);
      streamed.setName("member.bin");
      streamed.setPacking(packing);
      FileChunk held;
      held.setName("member.bin");
      held.setContents(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
      held.setPacking(packing);
      bool streamedOk = false;
      bool heldOk = false;
      EXPECT_EQ(recordOf(&streamed, &streamedOk), recordOf(&held, &heldOk))
          << text.size() << " bytes, packing " << int(packing);
      // Two records that failed alike would also compare equal, so both results are checked.
      EXPECT_TRUE(streamedOk && heldOk);
      EXPECT_EQ(streamed.bodySize(), held.bodySize());
      // Must come before the readContents calls, which add to the same counter.
      EXPECT_EQ(done, text.size());
      // Piece by piece too (as a multi-stream reads it), after the whole pass.
      std::string pieces(text.size(), '\0');
      // Size 1 gives half 0, so the first call below reads the byte and the second reads nothing;
      // size 0 makes both calls empty.
      const int32_t half = size / 2;
      // The second half is read first, so the pieces match only if the offset is honoured and the
      // scratch copy is moved back for the next call.
      EXPECT_TRUE(streamed.readContents(half, reinterpret_cast<uint8_t*>(&pieces[half]), size - half));
      EXPECT_TRUE(streamed.readContents(0, reinterpret_cast<uint8_t*>(&pieces[0]), half));
      EXPECT_EQ(pieces, text);
    }
  }
  }
}

// The size is measured while the file holds 6 bytes, then the file is changed or removed before
// its record is written.
TEST_F(InputMemberTest, RefusesAnInputThatChangedOrWent) {
  struct Case {
    const char* label;
    std::string after;  // the file's contents when the record is written; "" removes it
    std::string message;
  };
  // For "abc" the read ends with 3 bytes still wanted; for "abcdefg" all 6 arrive and one more
  // byte is found after them.
  for (const Case& c : {Case{"shrank", "abc", "changed while being packed (it had 6 bytes)"},
                        Case{"grew", "abcdefg", "changed while being packed (it had 6 bytes)"},
                        Case{"went", "", "cannot open (No such file or directory)"}}) {
    std::string path = file("in.bin", "abcdef");
    int32_t size = 0;
    std::string problem;
    ASSERT_TRUE(InputMember::inspect(path, &size, &problem));
    if (c.after.empty()) {
      std::remove(path.c_str());
    } else {
      file("in.bin", c.after);
    }
    uint64_t done = 0;
    InputMember member(path, size, nullptr, &done);
    member.setName("in.bin");
    bool ok = true;
    // The returned bytes are ignored: a refused member may already have put part of its body into
    // the stream.
    recordOf(&member, &ok);
    EXPECT_FALSE(ok) << c.label;
    // The path is expected as it stands, so the temporary folder's name must hold nothing that
    // MemberName::printable escapes.
    EXPECT_EQ(member.problem(), path + ": " + c.message) << c.label;
  }
}

TEST_F(InputMemberTest, InspectsBeforeReading) {
  ASSERT_EQ(mkdir((work + "/folder").c_str(), 0755), 0);
  // Nobody writes to this FIFO, so the test would hang if inspect() opened it before looking at
  // its kind.
  ASSERT_EQ(mkfifo((work + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{work + "/missing", "cannot open (No such file or directory)"},
                        Case{work + "/folder", "is a folder, not a file"},
                        Case{work + "/fifo", "not a regular file (its size cannot be known before it is read)"}}) {
    int32_t size = 0;
    std::string problem;
    EXPECT_FALSE(InputMember::inspect(c.path, &size, &problem));
    EXPECT_EQ(problem, c.path + ": " + c.message);
  }
}

}  // namespace
