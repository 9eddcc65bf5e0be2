/*
 * Supplies the bytes of an archive member from a file on disk, or from a scratch copy, at the
 * moment its record needs them. The size is fixed beforehand by inspect() or spool(), and both
 * reading paths, writeBody() for the whole body and readContents() for one range, hold the input
 * to it. They share openAt() and closeInput(), which hide whether a file is reopened or the
 * scratch copy repositioned. A failure returns false and, in the member's own methods, leaves its
 * text in problemText.
 */
#include "tools/input_member.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/crc32.h"
#include "streams/chunk_stream.h"
#include "tools/member_name.h"
#include "tools/output_file.h"
#include "tools/progress_bar.h"

InputMember::InputMember(const std::string& path, int32_t size, ProgressBar* bar, uint64_t* done)
    : path(path), inputSize(size), bar(bar), done(done) {}

InputMember::InputMember(std::FILE* spooled, const std::string& shown, int32_t size, ProgressBar* bar,
                         uint64_t* done)
    : path(shown), spooled(spooled), inputSize(size), bar(bar), done(done) {}

InputMember::~InputMember() {
  if (spooled != nullptr) std::fclose(spooled);
}

// The caller keeps `from` and must close it. The scratch file becomes the caller's only on
// success; a failure after it is made closes it here.
bool InputMember::spool(std::FILE* from, const std::string& shown, std::FILE** spooled, int32_t* size,
                        std::string* problem) {
  *spooled = nullptr;
  std::FILE* scratch = OutputFile::anonymousScratch();
  if (scratch == nullptr) {
    *problem = shown + ": cannot make a scratch file in the temporary folder (" + std::strerror(errno) + ")";
    return false;
  }
  constexpr size_t kPiece = 1 << 16;
  uint8_t piece[kPiece];
  uint64_t total = 0;
  size_t got;
  while ((got = std::fread(piece, 1, kPiece, from)) > 0) {
    total += got;
    // Tested before the piece is written; it also keeps total within int32_t for the cast at the
    // end.
    if (total > kLargestInput) {
      std::fclose(scratch);
      *problem = shown + ": more than " + std::to_string(kLargestInput) + " bytes, larger than an archive member can be";
      return false;
    }
    if (std::fwrite(piece, 1, got, scratch) != got) {
      const int error = errno;
      std::fclose(scratch);
      *problem = shown + ": cannot keep it in the temporary folder (" + std::strerror(error) + ")";
      return false;
    }
  }
  const int error = errno;
  if (std::ferror(from) != 0) {
    std::fclose(scratch);
    *problem = shown + ": cannot read (" + std::strerror(error) + ")";
    return false;
  }
  // Buffered bytes may fail to reach the disk only now, for instance when it is full.
  if (std::fflush(scratch) != 0) {
    const int flushError = errno;
    std::fclose(scratch);
    *problem = shown + ": cannot keep it in the temporary folder (" + std::strerror(flushError) + ")";
    return false;
  }
  *spooled = scratch;
  *size = static_cast<int32_t>(total);
  return true;
}

std::FILE* InputMember::openAt(int32_t offset) {
  std::FILE* file = spooled != nullptr ? spooled : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  // A freshly opened file already stands at 0, but the scratch copy stands where the last pass
  // left it, so it is placed even for offset 0.
  if ((offset != 0 || spooled != nullptr) && std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    const int error = errno;
    closeInput(file);
    errno = error;
    return nullptr;
  }
  return file;
}

void InputMember::closeInput(std::FILE* file) {
  if (file != spooled) {
    std::fclose(file);
  } else {
    // The scratch copy stays open until the destructor; an error flag left set would make ferror()
    // fail the next pass too.
    std::clearerr(file);
  }
}

bool InputMember::inspect(const std::string& path, int32_t* size, std::string* problem) {
  std::string shown = MemberName::printable(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *problem = shown + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *problem = shown + ": is a folder, not a file";
    return false;
  }
  // Tested before the fopen below, which would wait on a FIFO until a writer came.
  if (!S_ISREG(info.st_mode)) {
    *problem = shown + ": not a regular file (its size cannot be known before it is read)";
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > kLargestInput) {
    *problem = shown + ": " + std::to_string(static_cast<uint64_t>(info.st_size)) +
               " bytes, larger than an archive member can be (" + std::to_string(kLargestInput) + " bytes)";
    return false;
  }
  // stat() can succeed on a file this process may not read, so opening it once settles that.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *problem = shown + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  std::fclose(file);
  *size = static_cast<int32_t>(info.st_size);
  return true;
}

int32_t InputMember::bodySize() {
  int32_t nameLength = name() != nullptr ? static_cast<int32_t>(std::strlen(name())) : 0;
  // With the 10-byte name member.bin and 1 content byte: 8 + 10 + 1 = 19. kLargestInput lies
  // 1,048,575 below the int32_t maximum, which is the room for the 8 and the name.
  return 8 + nameLength + inputSize;
}

bool InputMember::writeBody(ChunkStream* stream) {
  std::FILE* file = openAt(0);
  if (file == nullptr) return refuse("cannot open", errno);
  // The same bytes FileChunk writes for these contents: size, name, contents.
  stream->writeInt32(inputSize);
  stream->writeString(name());
  constexpr size_t kPiece = 1 << 16;
  uint8_t piece[kPiece];
  int32_t left = inputSize;
  bool ok = true;
  crc = 0;
  while (left > 0) {
    // 150,000 bytes go as pieces of 65,536, 65,536 and 18,928.
    size_t want = static_cast<size_t>(left) < kPiece ? static_cast<size_t>(left) : kPiece;
    size_t got = std::fread(piece, 1, want, file);
    if (got == 0) {
      ok = false;
      break;
    }
    stream->writeBytes(piece, static_cast<int32_t>(got));
    crc = Crc32::update(crc, piece, got);
    left -= static_cast<int32_t>(got);
    *done += got;
    if (bar) bar->update(*done);
  }
  // Kept before fgetc and closeInput can change errno.
  int error = errno;
  bool readFailed = std::ferror(file) != 0;
  // A file that grew since it was measured would make the record disagree with its size field.
  bool grew = ok && std::fgetc(file) != EOF;
  closeInput(file);
  if (readFailed) return refuse("cannot read", error);
  if (!ok || grew) return changed();
  return stream->error() == 0;
}

bool InputMember::readContents(int32_t offset, uint8_t* into, int32_t count) {
  // Subtracting, once offset is known not to be negative, cannot overflow as offset + count could.
  // With inputSize 6 and offset 4, a count of 3 exceeds the 2 left and is refused.
  if (offset < 0 || count < 0 || count > inputSize - offset) return changed();
  std::FILE* file = openAt(offset);
  if (file == nullptr) return refuse("cannot open", errno);
  size_t got = std::fread(into, 1, static_cast<size_t>(count), file);
  int error = errno;
  bool readFailed = std::ferror(file) != 0;
  bool whole = got == static_cast<size_t>(count);
  // The last piece also shows whether the file grew since it was measured.
  bool grew = whole && offset + count == inputSize && std::fgetc(file) != EOF;
  closeInput(file);
  if (readFailed) return refuse("cannot read", error);
  if (!whole || grew) return changed();
  *done += got;
  if (bar) bar->update(*done);
  return true;
}

bool InputMember::contentsPassed(uint32_t passCrc) {
  // crc still holds the earlier pass's value here, and a mismatch leaves it unchanged.
  if (passed && passCrc != crc) return changed();
  passed = true;
  crc = passCrc;
  return true;
}

bool InputMember::refuse(const char* what, int error) {
  problemText = MemberName::printable(path) + ": " + what + " (" + std::strerror(error) + ")";
  return false;
}

bool InputMember::changed() {
  problemText = MemberName::printable(path) + ": changed while being packed (it had " + std::to_string(inputSize) +
                " bytes)";
  return false;
}
