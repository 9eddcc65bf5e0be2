// PeImage: finds a resource in the bytes of a Windows executable (PE32 or PE32+) without loading it. Reads only
// inside the bytes it is given, whatever they hold; owns nothing (the bytes belong to the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PeImage {
 public:
  PeImage(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}

  // True when the bytes start like a PE file ("MZ" and a "PE\0\0" signature where the DOS header points).
  bool looksLikePe() const;

  // Finds the resource of the named type (compared without regard to ASCII case, as resource compilers store
  // type names in upper case) and the numeric id, first language. False with a reason when the file has no such
  // resource or its structures are damaged.
  bool findResource(const char* typeName, uint16_t id, const uint8_t** data, size_t* dataSize,
                    std::string* reason) const;

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
  };

  bool read16(size_t offset, uint16_t* value) const;
  bool read32(size_t offset, uint32_t* value) const;
  // Maps a relative virtual address to a file offset through the section table; false when no section holds it.
  bool rvaToOffset(uint32_t rva, uint32_t length, size_t* offset) const;
  // Finds the entry of one resource directory level: by name when `name` is set, else by id.
  bool findEntry(size_t directory, const char* name, uint32_t id, uint32_t* target, bool* isDirectory) const;

  const uint8_t* bytes;
  size_t size;
  mutable size_t sectionTable = 0;
  mutable uint16_t sectionCount = 0;
  mutable size_t resourceBase = 0;
  mutable uint32_t resourceSize = 0;
};
