// How the uninstaller knows the product's own files: the CRC-32 and the comparison of a file on disk with the built
// member.
#include "payload/uninstaller/shipped_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "payload/member_path.h"
#include "shell/platform.h"
#include "tests/support/win_test_support.h"

namespace {

// 0xCBF43926 is the well-known check value of CRC-32 for "123456789". Splitting it into "1234" and
// "56789" must give the same result, because compare feeds a file through in pieces.
TEST(ShippedFileTest, Crc32IsZlibsAndContinuesAcrossPieces) {
  const char* check = "123456789";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(check);
  EXPECT_EQ(ShippedFile::crc32(bytes, 9), 0xCBF43926u);
  EXPECT_EQ(ShippedFile::crc32(bytes + 4, 5, ShippedFile::crc32(bytes, 4)), 0xCBF43926u);
  EXPECT_EQ(ShippedFile::crc32(bytes, 0), 0u);
}

struct CompareCase {
  const char* label;
  const char* member;
  int change;  // 0 the member's bytes, 1 one byte changed, 2 one byte fewer, 3 one byte more, 4 a folder, 5 nothing
  ShippedFile::Match expected;
};

class ShippedFileCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ShippedFileCompareTest, TellsTheShippedBytesFromAnyOther) {
  const CompareCase& c = GetParam();
  // Any member name other than the library's selects the Java archive.
  ShippedFile shipped = std::strcmp(c.member, "NPTorvixP.dll") == 0 ? ShippedFile::plugin() : ShippedFile::javaArchive();
  std::string bytes;
  ASSERT_TRUE(wintest::readFile(memberPath(c.member), &bytes));
  std::string folder = wintest::tempFolder("shipped");
  // CreateDirectoryA fails on a folder that exists, so anything left by an interrupted run goes
  // first.
  wintest::removeTree(folder);
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string path = folder + "\\" + c.member;
  switch (c.change) {
    case 1:
      // Flipping one bit of the last byte keeps the size, so only the CRC can tell, and only if
      // the file is read to its end.
      bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x80);
      break;
    case 2:
      bytes.pop_back();
      break;
    case 3:
      // The shipped bytes are all there, followed by one zero byte; the size alone gives it away.
      bytes.push_back('\0');
      break;
  }
  // Change 4 puts a folder under the file's name. Change 5 creates nothing, so that opening the
  // path fails.
  if (c.change == 4) {
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  } else if (c.change != 5) {
    ASSERT_TRUE(wintest::writeFile(path, bytes));
  }
  EXPECT_EQ(shipped.compare(Platform::machine(), path.c_str()), c.expected);
  wintest::removeTree(folder);
}

// The archive needs fewer cases since compare runs the same code for both members. The labels
// become test names, which allow no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, ShippedFileCompareTest,
    ::testing::Values(CompareCase{"Plugin", "NPTorvixP.dll", 0, ShippedFile::Match::Same},
                      CompareCase{"PluginOneByteChanged", "NPTorvixP.dll", 1, ShippedFile::Match::Different},
                      CompareCase{"PluginShorter", "NPTorvixP.dll", 2, ShippedFile::Match::Different},
                      CompareCase{"PluginLonger", "NPTorvixP.dll", 3, ShippedFile::Match::Different},
                      CompareCase{"PluginNameOnAFolder", "NPTorvixP.dll", 4, ShippedFile::Match::Different},
                      CompareCase{"PluginMissing", "NPTorvixP.dll", 5, ShippedFile::Match::Unreadable},
                      CompareCase{"Jar", "NNTorvix.jar", 0, ShippedFile::Match::Same},
                      CompareCase{"JarOneByteChanged", "NNTorvix.jar", 1, ShippedFile::Match::Different}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.label); });

}  // namespace
