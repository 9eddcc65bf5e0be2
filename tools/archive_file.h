// ArchiveFile: an archive the tool was given, read whole from a bare archive file or from resource "BINARY" 113 of
// a Windows executable, and loaded into a ChunkDocument. Owns the document. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/member_packing.h"

class ChunkDocument;
class FileChunk;
class ProgressBar;

class ArchiveFile {
 public:
  enum class Outcome {
    Clean,       // every record read, ended by "END " or the end of the data
    Damaged,     // the header was good but the records were cut short or damaged; members read before it remain
    NotArchive,  // unreadable file, not an archive, or a major version this tool does not read
  };

  ArchiveFile();
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Reads and loads `path`. The outcome's message (problem()) names the file and what was wrong.
  Outcome load(const std::string& path, bool showProgress);

  // Top-level "BIN " members in document order.
  const std::vector<FileChunk*>& members() const { return fileMembers; }
  // The member the installer would find for `name`: the last one of that name, without regard to ASCII case.
  const FileChunk* find(const char* name) const;
  // Reads a whole file ("-": standard input), at most 2 GiB, a regular file's size checked before reading; false
  // with a message naming the file and the reason.
  static bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);

  // What went wrong (empty when nothing did); and a warning such as a newer minor version.
  const std::string& problem() const { return problemText; }
  const std::string& warning() const { return warningText; }
  bool embedded() const { return fromExecutable; }
  // The packing that applies to each member and its packed size, as the load found them.
  const MemberPacking& packing() const { return packings; }

 private:
  ChunkDocument* document;
  MemberPacking packings;
  std::vector<FileChunk*> fileMembers;
  std::string problemText;
  std::string warningText;
  bool fromExecutable = false;
};
