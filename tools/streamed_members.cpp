#include "tools/streamed_members.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "chunks/chunk_document.h"
#include "chunks/chunk_event.h"
#include "shell/file_chunk.h"
#include "tools/member_name.h"

StreamedMembers::StreamedMembers(const std::filesystem::path& folder, bool force)
    : folder(folder), force(force), toStandardOutput(folder == "-") {}

// The members' temporaries go with their OutputFiles, the scratch file with its stream.
StreamedMembers::~StreamedMembers() {
  if (scratch != nullptr) std::fclose(scratch);
}

std::string StreamedMembers::key(const char* name) {
  std::string lower = name != nullptr ? name : "";
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool StreamedMembers::ensureFolder() {
  if (folderReady) return true;
  if (folderFailed) return false;
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (std::filesystem::is_directory(status)) return folderReady = true;
  if (std::filesystem::exists(status)) {
    folderFailed = true;
    return false;
  }
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path level = folder; !level.empty(); level = level.parent_path()) {
    if (std::filesystem::exists(std::filesystem::symlink_status(level, error))) break;
    missing.push_back(level);
    if (level == level.parent_path()) break;
  }
  std::filesystem::create_directories(folder, error);
  for (const std::filesystem::path& level : missing) {
    if (std::filesystem::is_directory(std::filesystem::symlink_status(level, error))) madeFolders.push_back(level);
  }
  if (!std::filesystem::is_directory(std::filesystem::status(folder, error))) {
    // Left to extract, which makes the folder again and tells why it cannot.
    undoFolders();
    folderFailed = true;
    return false;
  }
  return folderReady = true;
}

void StreamedMembers::undoFolders() {
  written.clear();  // the temporaries first, so that the folders are empty
  std::error_code error;
  for (const std::filesystem::path& level : madeFolders) std::filesystem::remove(level, error);
  madeFolders.clear();
  folderReady = false;
}

bool StreamedMembers::isTopLevelChild(const Chunk* chunk) {
  const Chunk* root = chunk->ownerDocument();
  if (root == nullptr || chunk->parentChunk() != root) return false;
  // While an archive loads, chunks are only appended to the document's children, and a member's record is read
  // (and heard of here) after it was appended: the walk goes on from where the last one stopped, so a whole load
  // walks the children once. The only children taken out again are multi-stream records once read, so the walk
  // never rests on one. A member of the document not among its children is one of its attachments.
  const Chunk* next = lastChildSeen != nullptr ? lastChildSeen->nextSibling() : root->firstChild();
  for (; next != nullptr; next = next->nextSibling()) {
    if (next->tag() != Tags::MultiStream) lastChildSeen = next;
    if (next == chunk) return true;
  }
  return false;
}

int32_t StreamedMembers::onEvent(int32_t code, int32_t, int32_t, Chunk* sender) {
  if (code != ChunkEvent::Loaded || sender == nullptr || !sender->isA(Tags::File)) return 0;
  FileChunk* member = static_cast<FileChunk*>(sender);
  // A member below the document's children is never found by name, so it neither wins nor ends an earlier
  // winner's temporary (whose contents may be gone already).
  if (member->name() == nullptr || !isTopLevelChild(member)) return 0;
  const std::string name = key(member->name());
  std::string fileName = member->name();
  if (!everything) {
    auto found = wanted.find(name);
    if (found == wanted.end()) return 0;
    fileName = found->second;
  }
  // This member supersedes whatever an earlier one of its name left.
  written.erase(name);
  // Damaged whatever the checksum record says; extract tells why from the contents that arrived.
  if (!member->contentsComplete()) return 0;
  Written slot;
  slot.member = member;
  if (!MemberName::isSafe(fileName.c_str(), nullptr)) return 0;
  if (toStandardOutput) {
    slot.target = "-";
    if (!spool(member, &slot)) return 0;
  } else {
    if (!ensureFolder()) return 0;
    slot.target = (folder / fileName).string();
    std::error_code error;
    if (!force && std::filesystem::exists(std::filesystem::symlink_status(slot.target, error))) return 0;
    int32_t size = 0;
    const uint8_t* bytes = member->contents(&size);
    if (bytes == nullptr) return 0;

    slot.file.reset(new (std::nothrow) OutputFile);
    if (slot.file == nullptr || !slot.file->open(slot.target, OutputFile::Access::Stream, nullptr, OutputFile::Place::InsideFolder) ||
        slot.file->direct()) {
      return 0;
    }
    if (size > 0 &&
        std::fwrite(bytes, 1, static_cast<size_t>(size), slot.file->stream()) != static_cast<size_t>(size)) {
      return 0;
    }
    if (!slot.file->close(nullptr)) return 0;
    slot.size = size;
  }
  written[name] = std::move(slot);
  // The temporary stays until a later member of the name takes its place, and then this one is not the winner.
  member->releaseContents();
  return 0;
}

bool StreamedMembers::spool(const FileChunk* member, Written* slot) {
  if (scratch == nullptr && !scratchFailed) {
    scratch = OutputFile::anonymousScratch();
    scratchFailed = scratch == nullptr;
  }
  int32_t size = 0;
  const uint8_t* bytes = member->contents(&size);
  if (scratch == nullptr || bytes == nullptr) return false;
  // Bytes of members superseded later stay in the file unused: it only grows, and goes as a whole at the end.
  if (fseeko(scratch, static_cast<off_t>(scratchEnd), SEEK_SET) != 0) return false;
  if (size > 0 && std::fwrite(bytes, 1, static_cast<size_t>(size), scratch) != static_cast<size_t>(size)) {
    std::clearerr(scratch);
    return false;
  }
  slot->offset = scratchEnd;
  slot->size = size;
  scratchEnd += size;
  return true;
}

namespace {

// Copies `size` bytes from `offset` of `from` into `to`; false, errno set, when they could not all be read or written.
bool copyRange(std::FILE* from, int64_t offset, int32_t size, std::FILE* to) {
  if (fseeko(from, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  char piece[1 << 16];
  for (int32_t left = size; left > 0;) {
    const size_t want = left < static_cast<int32_t>(sizeof piece) ? static_cast<size_t>(left) : sizeof piece;
    if (std::fread(piece, 1, want, from) != want) {
      if (errno == 0) errno = EIO;
      return false;
    }
    if (std::fwrite(piece, 1, want, to) != want) return false;
    left -= static_cast<int32_t>(want);
  }
  return true;
}

}  // namespace

bool StreamedMembers::copyKept(const FileChunk* member, std::FILE* to) const {
  auto found = written.find(key(member->name()));
  if (found == written.end() || found->second.member != member) {
    errno = EINVAL;
    return false;
  }
  const Written& slot = found->second;
  if (slot.file == nullptr) {
    if (std::fflush(scratch) != 0) return false;
    const bool copied = copyRange(scratch, slot.offset, slot.size, to);
    std::clearerr(scratch);
    return copied;
  }
  std::FILE* from = std::fopen(slot.file->temporaryPath().c_str(), "rb");
  if (from == nullptr) return false;
  const bool copied = copyRange(from, 0, slot.size, to);
  const int error = errno;
  std::fclose(from);
  errno = error;
  return copied;
}

bool StreamedMembers::holds(const FileChunk* member, const std::string& target) const {
  auto found = written.find(key(member->name()));
  return found != written.end() && found->second.member == member && found->second.target == target;
}

StreamedMembers::Result StreamedMembers::commit(const FileChunk* member, const std::string& target,
                                                std::string* problem) {
  if (!holds(member, target)) return Result::NotWritten;
  auto found = written.find(key(member->name()));
  const bool committed = found->second.file->commit(problem);
  written.erase(found);
  return committed ? Result::Committed : Result::Failed;
}
