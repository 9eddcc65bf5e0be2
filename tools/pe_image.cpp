/*
 * Finds a resource by type name and numeric id in a Windows executable that is either in memory or
 * read from an open file. The search checks the signatures, reads the headers and the section
 * table, then descends the resource tree through type, id and language to the entry that locates
 * the bytes. Every read goes through one bounds-checked routine, so a damaged offset ends in a
 * failure. The search keeps the section table's place and the resource section's bounds in members
 * that the helpers use, so the headers must be read first, and even const calls change the object.
 */
#include "tools/pe_image.h"

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
// Both flags are the top bit, but of different fields of an entry: in the data field it marks a
// subdirectory, in the name field an offset to a string. The remaining 31 bits are the offset.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kNameBit = 0x80000000u;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
// Resource trees are three levels deep (type, id, language); a damaged file may claim far more entries than it has.
constexpr uint32_t kMaxEntriesPerLevel = 65536;
// Matches any numeric entry (the first language of a resource).
constexpr uint32_t kAnyId = 0xFFFFFFFFu;
// A file is read in windows of this many bytes, starting at a multiple of the alignment.
constexpr size_t kWindowBytes = 4096;
constexpr size_t kWindowAlign = 512;
}  // namespace

// Subtracting from the size avoids an overflow that offset + count could have. With size 100,
// offset 98 and count 4, only 2 bytes remain and the read fails.
bool PeImage::fetch(size_t offset, size_t count, uint8_t* into) const {
  if (offset > size || size - offset < count) return false;
  if (bytes != nullptr) {
    std::memcpy(into, bytes + offset, count);
    return true;
  }
  if (file == nullptr) return false;
  // A read that crosses the window's end reloads it. With a window of 4096 bytes at 512, 4 bytes
  // at offset 4606 would need 4098, so a new window starts at 4096.
  if (window.empty() || offset < windowStart || offset - windowStart + count > window.size()) {
    // The structures lie close together: a window from the 512-byte boundary below, so a read of a few bytes
    // always fits in it.
    windowStart = offset - offset % kWindowAlign;
    // Near the end of the file the window is shorter, so a short fread below is always an error.
    const size_t length = size - windowStart < kWindowBytes ? size - windowStart : kWindowBytes;
    window.resize(length);
    if (fseeko(file, static_cast<off_t>(windowStart), SEEK_SET) != 0 ||
        std::fread(window.data(), 1, length, file) != length) {
      // An emptied window forces the next call to read again and not to serve bytes from a failed
      // read.
      window.clear();
      return false;
    }
    fetched += length;
  }
  std::memcpy(into, window.data() + (offset - windowStart), count);
  return true;
}

// Puts the low byte first whatever the host's byte order, and needs no alignment: 4D 5A gives
// 0x5A4D. The value is left alone on failure.
bool PeImage::read16(size_t offset, uint16_t* value) const {
  uint8_t b[2];
  if (!fetch(offset, 2, b)) return false;
  *value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool PeImage::read32(size_t offset, uint32_t* value) const {
  uint8_t b[4];
  if (!fetch(offset, 4, b)) return false;
  *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// The 64 bytes cover the field at 0x3C, which holds the offset of the PE signature. The conditions
// run in order, so each value is tested only after it was read.
bool PeImage::looksLikePe() const {
  uint16_t magic;
  uint32_t peOffset;
  uint32_t signature;
  return size >= 64 && read16(0, &magic) && magic == 0x5A4D && read32(0x3C, &peOffset) &&
         read32(peOffset, &signature) && signature == 0x00004550u;
}

// Turns an address in the loaded image into a file offset. With a section at address 0x3000, raw
// offset 0x1000 and raw size 0x800, address 0x3120 becomes 0x1120, and a length up to 0x6E0 fits.
// The extent is the raw size, as only those bytes are in the file.
bool PeImage::rvaToOffset(uint32_t rva, uint32_t length, size_t* offset) const {
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t entry = sectionTable + static_cast<size_t>(i) * 40;
    Section s;
    if (!read32(entry + 8, &s.virtualSize) || !read32(entry + 12, &s.virtualAddress) ||
        !read32(entry + 16, &s.rawSize) || !read32(entry + 20, &s.rawOffset)) {
      return false;
    }
    uint32_t extent = s.rawSize;
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    uint32_t within = rva - s.virtualAddress;
    if (length > extent - within) return false;
    size_t fileOffset = static_cast<size_t>(s.rawOffset) + within;
    if (fileOffset > size || size - fileOffset < length) return false;
    *offset = fileOffset;
    return true;
  }
  return false;
}

// Searches one directory level, by name if one is given and otherwise by id. The target is an
// offset from the start of the resource section, not a file offset.
bool PeImage::findEntry(size_t directory, const char* name, uint32_t id, uint32_t* target, bool* isDirectory) const {
  uint16_t namedCount;
  uint16_t idCount;
  if (!read16(directory + 12, &namedCount) || !read16(directory + 14, &idCount)) return false;
  uint32_t total = static_cast<uint32_t>(namedCount) + idCount;
  if (total > kMaxEntriesPerLevel) return false;
  for (uint32_t i = 0; i < total; ++i) {
    size_t entry = directory + 16 + static_cast<size_t>(i) * 8;
    uint32_t nameField;
    uint32_t dataField;
    if (!read32(entry, &nameField) || !read32(entry + 4, &dataField)) return false;
    bool matches = false;
    if (name != nullptr && (nameField & kNameBit)) {
      // A counted UTF-16 string inside the resource section.
      size_t stringOffset = resourceBase + (nameField & ~kNameBit);
      uint16_t length;
      if ((nameField & ~kNameBit) >= resourceSize || !read16(stringOffset, &length)) return false;
      // The stored length counts UTF-16 units and there is no terminator, so the lengths must
      // agree before the units are compared.
      if (length == std::strlen(name)) {
        matches = true;
        for (uint16_t k = 0; k < length && matches; ++k) {
          uint16_t unit;
          if (!read16(stringOffset + 2 + static_cast<size_t>(k) * 2, &unit)) return false;
          // Ignores case for ASCII only; the test for less than 128 comes first and also keeps the
          // value within what toupper accepts.
          matches = unit < 128 && std::toupper(unit) == std::toupper(static_cast<unsigned char>(name[k]));
        }
      }
    } else if (name == nullptr && !(nameField & kNameBit)) {
      matches = id == kAnyId || (nameField & 0xFFFF) == id;
    }
    if (matches) {
      *isDirectory = (dataField & kSubdirectoryBit) != 0;
      *target = dataField & ~kSubdirectoryBit;
      // The first match decides: if its target lies outside the section, the search fails and does
      // not go on.
      return *target < resourceSize;
    }
  }
  return false;
}

// The pointer leads into the image's own memory, so it is valid only as long as that is. An image
// read from a file has no such memory; findResourceAt gives the offset for both kinds.
bool PeImage::findResource(const char* typeName, uint16_t id, const uint8_t** data, size_t* dataSize,
                           std::string* reason) const {
  size_t offset;
  if (file != nullptr) {
    if (reason) *reason = "not in memory";
    return false;
  }
  if (!findResourceAt(typeName, id, &offset, dataSize, reason)) return false;
  *data = bytes + offset;
  return true;
}

bool PeImage::findResourceAt(const char* typeName, uint16_t id, size_t* resourceOffset, size_t* dataSize,
                             std::string* reason) const {
  auto fail = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (!looksLikePe()) return fail("not a Windows executable");
  uint32_t peOffset;
  // Cannot fail here, as looksLikePe has just read the same field.
  read32(0x3C, &peOffset);
  // Skips the 4-byte signature. For a PE offset of 0x80 the COFF header is at 0x84 and the
  // optional header, 20 bytes on, at 0x98.
  size_t coff = static_cast<size_t>(peOffset) + 4;
  uint16_t optionalSize;
  uint16_t magic;
  if (!read16(coff + 2, &sectionCount) || !read16(coff + 16, &optionalSize) || !read16(coff + 20, &magic)) {
    return fail("its headers are cut short");
  }
  size_t optional = coff + 20;
  size_t directories;
  uint32_t directoryCount;
  // The two formats differ in the width of some fields, so the directories start at 96 or 112;
  // their count is the 4 bytes just before.
  if (magic == kPe32Magic) {
    directories = optional + 96;
    if (!read32(optional + 92, &directoryCount)) return fail("its headers are cut short");
  } else if (magic == kPe32PlusMagic) {
    directories = optional + 112;
    if (!read32(optional + 108, &directoryCount)) return fail("its headers are cut short");
  } else {
    return fail("its optional header is of an unknown kind");
  }
  sectionTable = optional + optionalSize;
  // The third directory must lie inside the optional header, which takes at least 120 bytes in
  // PE32 and 136 in PE32+.
  if (directoryCount <= kResourceDirectoryIndex || directories + 8 * (kResourceDirectoryIndex + 1) > optional + optionalSize) {
    return fail("it has no resource section");
  }
  uint32_t resourceRva;
  if (!read32(directories + 8 * kResourceDirectoryIndex, &resourceRva) ||
      !read32(directories + 8 * kResourceDirectoryIndex + 4, &resourceSize)) {
    return fail("its headers are cut short");
  }
  if (resourceRva == 0 || resourceSize < 16) return fail("it has no resources");
  if (!rvaToOffset(resourceRva, resourceSize, &resourceBase)) {
    // Some linkers pad the directory size past the section's raw data; accept what the file holds.
    if (!rvaToOffset(resourceRva, 16, &resourceBase)) return fail("its resource section lies outside the file");
    // The limit becomes the rest of the file, and findEntry then checks its offsets against that.
    resourceSize = static_cast<uint32_t>(size - resourceBase);
  }

  uint32_t target;
  bool isDirectory;
  if (!findEntry(resourceBase, typeName, 0, &target, &isDirectory) || !isDirectory) {
    return fail("it has no resource of that type");
  }
  if (!findEntry(resourceBase + target, nullptr, id, &target, &isDirectory) || !isDirectory) {
    return fail("it has no resource of that id");
  }
  // The first language of the resource.
  if (!findEntry(resourceBase + target, nullptr, kAnyId, &target, &isDirectory) || isDirectory) {
    return fail("its resource directory is damaged");
  }
  uint32_t dataRva;
  uint32_t length;
  // Unlike the directory offsets, this address is relative to the image, so it has to go through
  // the section table.
  if (!read32(resourceBase + target, &dataRva) || !read32(resourceBase + target + 4, &length)) {
    return fail("its resource directory is damaged");
  }
  size_t offset;
  if (!rvaToOffset(dataRva, length, &offset)) return fail("the resource's bytes lie outside the file");
  *resourceOffset = offset;
  *dataSize = length;
  return true;
}
