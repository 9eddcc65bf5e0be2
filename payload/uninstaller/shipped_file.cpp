#include "payload/uninstaller/shipped_file.h"

#include <windows.h>

#include "shipped_files.h"

ShippedFile ShippedFile::plugin() { return ShippedFile("NPTorvixP.dll", kShippedPluginSize, kShippedPluginCrc); }

ShippedFile ShippedFile::javaArchive() { return ShippedFile("NNTorvix.jar", kShippedJarSize, kShippedJarCrc); }

uint32_t ShippedFile::crc32(const uint8_t* bytes, size_t count, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

ShippedFile::Match ShippedFile::compare(const char* path) const {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Match::Different;
  // Shared with every other opener: a browser holding the plug-in must not make ours fail, nor ours the browser.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Match::Unreadable;
  bool same = false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow == fileSize) {
    uint32_t crc = 0;
    uint64_t total = 0;
    uint8_t piece[8192];
    DWORD got = 0;
    while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) {
      crc = crc32(piece, got, crc);
      total += got;
    }
    same = total == fileSize && crc == fileCrc;
  }
  CloseHandle(file);
  return same ? Match::Same : Match::Different;
}
