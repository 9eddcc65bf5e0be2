// PeImage: finds a resource in the bytes of a Windows executable (PE32 or PE32+) without loading it: in bytes in
// memory, or in an open file, of which it then reads only the headers and the resource directory, a few KiB at a
// time. Reads only inside the bytes or the file size it is given, whatever they hold; owns nothing (the bytes and the
// file belong to the caller). Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class PeImage {
 public:
  PeImage(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}
  // The executable in `file`, which holds `size` bytes, read at the offsets needed.
  static PeImage inFile(std::FILE* file, size_t size) {
    PeImage image(nullptr, size);
    image.file = file;
    return image;
  }

  // True when the bytes start like a PE file ("MZ" and a "PE\0\0" signature where the DOS header points).
  bool looksLikePe() const;

  // Finds the resource of the named type (compared without regard to ASCII case, as resource compilers store
  // type names in upper case) and the numeric id, first language. False with a reason when the file has no such
  // resource or its structures are damaged.
  bool findResource(const char* typeName, uint16_t id, const uint8_t** data, size_t* dataSize,
                    std::string* reason) const;
  // The same for either kind of source: where the resource's bytes lie (their offset in the bytes or the file).
  bool findResourceAt(const char* typeName, uint16_t id, size_t* offset, size_t* dataSize, std::string* reason) const;

  // How many bytes have been read from the file so far (0 for bytes in memory).
  uint64_t bytesRead() const { return fetched; }

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
  };

  // `count` (at most 4) bytes at `offset`: false when they lie outside the source or cannot be read.
  bool fetch(size_t offset, size_t count, uint8_t* into) const;
  bool read16(size_t offset, uint16_t* value) const;
  bool read32(size_t offset, uint32_t* value) const;
  // Maps a relative virtual address to a file offset through the section table; false when no section holds it.
  bool rvaToOffset(uint32_t rva, uint32_t length, size_t* offset) const;
  // Finds the entry of one resource directory level: by name when `name` is set, else by id.
  bool findEntry(size_t directory, const char* name, uint32_t id, uint32_t* target, bool* isDirectory) const;

  const uint8_t* bytes;
  size_t size;
  std::FILE* file = nullptr;
  // The file's bytes last read: a window of a few KiB from windowStart on.
  mutable std::vector<uint8_t> window;
  mutable size_t windowStart = 0;
  mutable uint64_t fetched = 0;
  mutable size_t sectionTable = 0;
  mutable uint16_t sectionCount = 0;
  mutable size_t resourceBase = 0;
  mutable uint32_t resourceSize = 0;
};
