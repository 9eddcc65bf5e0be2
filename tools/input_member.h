// InputMember: a file member of an archive being created, whose contents stay in their input file until its record
// is written: the body is read from the file in pieces straight into the record, so creating an archive holds one
// member's bytes at a time. A stream of unknown length (standard input) waits in a scratch file instead. Owns its
// name, the input's path and the scratch file; the progress bar and counter are the caller's. Used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/file_chunk.h"

class ProgressBar;

class InputMember : public FileChunk {
 public:
  // Sizes in the archive formats are signed 32-bit, and a record needs a few bytes beside the contents.
  static constexpr uint64_t kLargestInput = 0x7FF00000u;

  // `size` is the input's size as checked before writing (inspect()); `done` counts the bytes handed over.
  InputMember(const std::string& path, int32_t size, ProgressBar* bar, uint64_t* done);
  // A member whose bytes wait in `spooled` (made by spool(), owned from here on); `shown` names the input in
  // messages.
  InputMember(std::FILE* spooled, const std::string& shown, int32_t size, ProgressBar* bar, uint64_t* done);
  ~InputMember() override;
  InputMember(const InputMember&) = delete;
  InputMember& operator=(const InputMember&) = delete;

  // Copies a stream that has no size before it is read (standard input) into a scratch file with no name
  // (OutputFile::anonymousScratch), in pieces, so memory stays bounded whatever its length. Refused as soon as it
  // passes kLargestInput bytes; false with a message naming `shown` and the reason. `*spooled` is then null.
  static bool spool(std::FILE* from, const std::string& shown, std::FILE** spooled, int32_t* size,
                    std::string* problem);

  // Checks an input before anything is written: it must be a regular file that can be opened and holds at most
  // kLargestInput bytes (decided by its size, before reading). False with a message naming the file and the reason.
  static bool inspect(const std::string& path, int32_t* size, std::string* problem);

  int32_t bodySize() override;
  // Writes size, name and the file's bytes. False when the file cannot be read or no longer has the size it had
  // (problem() then tells why).
  bool writeBody(ChunkStream* stream) override;

  // Piece by piece, for a writer that carries many members at once (MemberBodyStream): `count` content bytes from
  // `offset` on, the file opened for the piece alone, so any number of members can be under way without as many
  // open files. False (problem() tells why) when the file cannot be read or no longer has the size it had.
  bool readContents(int32_t offset, uint8_t* into, int32_t count);
  // A pass over the whole contents handed over bytes of CRC-32 `crc`. The first pass sets writtenCrc(); a later one
  // must give the same bytes: false (the file changed, problem() says so) when it did not.
  bool contentsPassed(uint32_t crc);

  const std::string& problem() const { return problemText; }
  // The input's size and the CRC-32 of the bytes writeBody handed over (valid once it returned true).
  int32_t inputBytes() const { return inputSize; }
  uint32_t writtenCrc() const { return crc; }

 private:
  // The input opened for one pass, at `offset`: the file named by `path`, or the spooled copy. Null, errno set,
  // when it cannot be opened or placed.
  std::FILE* openAt(int32_t offset);
  void closeInput(std::FILE* file);

  std::string path;
  std::FILE* spooled = nullptr;
  int32_t inputSize;
  ProgressBar* bar;
  uint64_t* done;
  // Sets problem() to the failed open or read (with errno's reason) or the change of size; false.
  bool refuse(const char* what, int error);
  bool changed();

  std::string problemText;
  uint32_t crc = 0;
  bool passed = false;
};
