// MemberBodyStream: what it delivers is the body InputMember::writeBody writes, however the reads and the file's
// pieces are cut; a pass that meets other bytes than the first, or a file that changed or went, fails with the
// member's reason.
#include "tools/member_body_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "shell/crc32.h"
#include "streams/segmented_buffer.h"
#include "tests/support/temp_folder_test.h"
#include "tests/support/test_bytes.h"
#include "tools/input_member.h"

namespace {

using test_bytes::Bytes;

class MemberBodyStreamTest : public testsupport::TempFolderTest<> {
 protected:
  MemberBodyStreamTest() : TempFolderTest("member-body-stream-test") {}
  std::string file(const std::string& contents) {
    std::string path = work + "/in.bin";
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
};

// The whole body through reads of `readBytes`; *ok is false when a read came up short or set the error word.
Bytes readAll(InputMember* member, int32_t pieceBytes, int32_t readBytes, bool* ok) {
  MemberBodyStream stream(member, pieceBytes);
  Bytes out;
  Bytes piece(static_cast<size_t>(readBytes));
  int32_t left = member->bodySize();
  *ok = true;
  while (left > 0) {
    int32_t want = left < readBytes ? left : readBytes;
    int32_t got = stream.readBytes(piece.data(), want);
    out.insert(out.end(), piece.begin(), piece.begin() + got);
    if (got != want || stream.error() != 0) {
      *ok = false;
      break;
    }
    left -= want;
  }
  return out;
}

Bytes writtenBody(InputMember* member) {
  SegmentedBuffer buffer;
  {
    ChunkStream stream(&buffer, true);
    EXPECT_TRUE(member->writeBody(&stream));
  }
  return test_bytes::drain(buffer);
}

TEST_F(MemberBodyStreamTest, DeliversTheBodyWriteBodyWrites) {
  for (size_t size : {0u, 1u, 5000u, 70000u}) {
    std::string contents;
    for (size_t i = 0; i < size; ++i) contents += static_cast<char>('a' + (i * 7 + i / 300) % 26);
    std::string path = file(contents);
    uint64_t done = 0;
    InputMember reference(path, static_cast<int32_t>(size), nullptr, &done);
    reference.setName("member.bin");
    const Bytes expected = writtenBody(&reference);
    for (int32_t pieceBytes : {1, 7, 4096, 65536}) {
      for (int32_t readBytes : {1, 13, 500, 100000}) {
        if (pieceBytes == 1 && readBytes == 1 && size > 5000) continue;  // a file open per byte: slow, and no news
        SCOPED_TRACE(std::to_string(size) + " bytes, pieces of " + std::to_string(pieceBytes) + ", reads of " +
                     std::to_string(readBytes));
        done = 0;
        InputMember member(path, static_cast<int32_t>(size), nullptr, &done);
        member.setName("member.bin");
        bool ok = false;
        EXPECT_TRUE(readAll(&member, pieceBytes, readBytes, &ok) == expected);
        EXPECT_TRUE(ok) << member.problem();
        EXPECT_EQ(done, size);
        EXPECT_EQ(member.writtenCrc(), Crc32::of(contents.data(), contents.size()));
        // A second pass over the same file gives the same body.
        EXPECT_TRUE(readAll(&member, pieceBytes, readBytes, &ok) == expected);
        EXPECT_TRUE(ok) << member.problem();
      }
    }
  }
}

TEST_F(MemberBodyStreamTest, FailsWhenTheFileChangesBetweenPasses) {
  struct Case {
    const char* label;
    std::string after;  // the file's contents for the second pass; "" removes it
    std::string message;
  };
  for (const Case& c : {Case{"same size, other bytes", "abcXef", "changed while being packed (it had 6 bytes)"},
                        Case{"shrank", "abc", "changed while being packed (it had 6 bytes)"},
                        Case{"grew", "abcdefg", "changed while being packed (it had 6 bytes)"},
                        Case{"went", "", "cannot open (No such file or directory)"}}) {
    SCOPED_TRACE(c.label);
    std::string path = file("abcdef");
    uint64_t done = 0;
    InputMember member(path, 6, nullptr, &done);
    member.setName("in.bin");
    bool ok = false;
    readAll(&member, 4, 5, &ok);
    ASSERT_TRUE(ok) << member.problem();
    if (c.after.empty()) {
      std::remove(path.c_str());
    } else {
      file(c.after);
    }
    readAll(&member, 4, 5, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(member.problem(), path + ": " + c.message);
  }
}

}  // namespace
