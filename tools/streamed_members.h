// StreamedMembers: writes the members that extract will write while the archive is still loading, each as soon as
// its record has been read: to a unique temporary beside its target (OutputFile), kept until extract knows at the
// end of the load whether the member is whole, and gives back the member's contents once its temporary holds them,
// so the members need not all be held at once. For standard output the members go into one scratch file instead,
// copied out at the end in extract's order. Only the document's own children are found by name: a later one of
// the same name (without regard to ASCII case) replaces the earlier one's temporary, as the later member wins; any
// other member (a child or attachment of another, an attachment of the document) changes nothing, and a member cut
// short is never written under its name, so neither is written here. A member it could not write (no folder, a
// target that exists without --force or is a folder, an unsafe name, a write failure) keeps its contents and is
// left to extract, which writes it from memory and tells what went wrong. A listener on the load
// (ChunkEvent::Loaded, tag "BIN "). Owns its temporaries and its scratch file and discards what was not committed;
// used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunks/chunk.h"
#include "tools/output_file.h"

class FileChunk;

class StreamedMembers : public Chunk {
 public:
  // Members go into `folder`, made when missing (and removed again by undoFolders()); "-" is standard output, the
  // target "-" of every member. `force`: whatever exists at a member's name is replaced (a link, FIFO or device
  // there too, by a regular file; never followed or opened).
  StreamedMembers(const std::filesystem::path& folder, bool force);
  ~StreamedMembers() override;
  StreamedMembers(const StreamedMembers&) = delete;
  StreamedMembers& operator=(const StreamedMembers&) = delete;

  // Every member is written under its own name.
  void wantEverything() { everything = true; }
  // A member whose lower-case name is `key` is written as `fileName`.
  void want(const std::string& key, const std::string& fileName) { wanted[key] = fileName; }

  int32_t onEvent(int32_t code, int32_t a, int32_t b, Chunk* sender) override;

  enum class Result {
    NotWritten,  // nothing was written for this member and target: the caller writes it
    Committed,   // the temporary has become the target
    Failed,      // the rename failed: `problem` names the file and the reason, the target is as it was
  };
  // Whether a temporary written for `member` as `target` is kept (its contents may have been given back).
  bool holds(const FileChunk* member, const std::string& target) const;
  // Makes the temporary written for `member` the file `target` (not for standard output).
  Result commit(const FileChunk* member, const std::string& target, std::string* problem);
  // Writes the bytes kept for `member` (in its temporary or the scratch file) into `to`, for standard output or for
  // a damaged member written under another name; false, errno set, when they could not be read back or written.
  bool copyKept(const FileChunk* member, std::FILE* to) const;
  // Drops every temporary and removes the folders this writer made, when nothing is extracted after all (only
  // empty ones go).
  void undoFolders();

  // The lower-case form of a member name, the key of a name lookup.
  static std::string key(const char* name);

 private:
  bool ensureFolder();
  // Whether `chunk` is a child of the document (not an attachment, not below another chunk).
  bool isTopLevelChild(const Chunk* chunk);

  struct Written {
    const FileChunk* member = nullptr;
    std::string target;
    std::unique_ptr<OutputFile> file;
    int64_t offset = 0;  // where the bytes are in the scratch file (standard output), and how many
    int32_t size = 0;
  };
  // Writes `member`'s bytes into the scratch file of standard output; false when they could not all go there.
  bool spool(const FileChunk* member, Written* slot);
  std::filesystem::path folder;
  bool force;
  bool toStandardOutput;
  bool everything = false;
  bool folderReady = false;
  bool folderFailed = false;
  std::unordered_map<std::string, std::string> wanted;
  // Lower-case name -> the temporary of the member that is, so far, the last of that name.
  std::unordered_map<std::string, Written> written;
  std::vector<std::filesystem::path> madeFolders;  // deepest first
  // Standard output: the scratch file (made with the first member), its end, and whether it could not be made.
  std::FILE* scratch = nullptr;
  int64_t scratchEnd = 0;
  bool scratchFailed = false;
  // The last of the document's children that isTopLevelChild has walked past (never a multi-stream record).
  const Chunk* lastChildSeen = nullptr;
};
