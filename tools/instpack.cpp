// instpack: packs payload files into the installer's chunk archive, and lists, extracts and verifies archives,
// bare or embedded in a built setup program (resource "BINARY" 113).
//
// Exit status: 0 success; 1 an input is not a readable archive, is damaged, or a member could not be written;
// 2 usage errors.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/ascii_names.h"
#include "shell/checksum_chunk.h"
#include "shell/file_chunk.h"
#include "streams/packed_file.h"
#include "tools/archive_file.h"
#include "tools/member_name.h"
#include "tools/progress_bar.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr const char* kToolVersion = "1.0.0";

const char* const kMainHelp =
    "usage: instpack <command> [options]\n"
    "\n"
    "Packs payload files into the Torvix installer's archive and reads archives back.\n"
    "\n"
    "commands:\n"
    "  create -o OUT [options] FILE[=NAME]...   pack files as top-level members\n"
    "  list [--long] ARCHIVE                    one line per member: SIZE<TAB>NAME\n"
    "  extract [options] ARCHIVE DIR [NAME...]  write the whole members into DIR\n"
    "  verify ARCHIVE                           check every member against its checksum\n"
    "\n"
    "ARCHIVE is an archive file or a built setup program (its resource \"BINARY\" 113).\n"
    "Run 'instpack <command> --help' for the options of a command; 'instpack --version' for the version.\n"
    "Exit status: 0 success, 1 unreadable or damaged input (or a member not written), 2 usage error.\n";

const char* const kCreateHelp =
    "usage: instpack create -o OUT [options] FILE[=NAME]...\n"
    "\n"
    "Writes a new archive OUT holding each FILE as a top-level member, in the order given. NAME is the member's\n"
    "name (default: the file's base name; the text after the last '=' is the name). The same inputs and options\n"
    "always give the same bytes.\n"
    "\n"
    "options:\n"
    "  -o OUT             the archive to write (replaced only once it is complete)\n"
    "  --version V        archive version, four digits, \"0300\" or later (default 0300)\n"
    "  --packing P        store, lz or rle (default lz)\n"
    "  --fast             the LZ encoder's fast mode instead of its optimal parse\n"
    "  --multistream      carry the members in one multi-stream (\"MSTR\") record\n"
    "  --max-active N     with --multistream: at most N sub-streams open at once (default: all)\n"
    "  --seed N           scrambling seed (decimal or 0x hex; default 0x54565831)\n"
    "  --no-checksums     leave out the checksum record (\"CSUM\", the last record: every member's name, size\n"
    "                     and CRC-32), which verify, extract and the installer check members against\n"
    "  --quiet            no progress bar\n";

const char* const kListHelp =
    "usage: instpack list [--long] ARCHIVE\n"
    "\n"
    "Prints one line per top-level file member, in archive order: SIZE<TAB>NAME (an empty NAME for a member\n"
    "without a name). --long prints SIZE<TAB>PACKING<TAB>INDEX<TAB>NAME, and for a damaged member a further\n"
    "<TAB>damaged: REASON (cut short, size or contents differing from the checksum record). SIZE is the member's\n"
    "size field. A damaged archive lists the members read before the damage and exits with status 1; so does an\n"
    "archive with a damaged member, each named on stderr.\n";

const char* const kExtractHelp =
    "usage: instpack extract [options] ARCHIVE DIR [NAME...]\n"
    "\n"
    "Writes members into DIR (made when missing), each as the installer sees it: a lookup by name without regard\n"
    "to case, the later member winning. Without NAMEs every distinct name is written. Names that are not plain\n"
    "file names (absolute, drive letters, '..', separators, control characters, device names) are refused.\n"
    "A damaged member (cut short, or its size or CRC-32 differing from the checksum record) is not written; the\n"
    "exit status is then 1.\n"
    "\n"
    "options:\n"
    "  --force     replace files that already exist in DIR\n"
    "  --partial   also write what arrived of each damaged member, as NAME.partial, and from an archive damaged\n"
    "              in its records the members read before the damage (the exit status stays 1)\n"
    "  --quiet     no progress bar\n";

const char* const kVerifyHelp =
    "usage: instpack verify [--quiet] ARCHIVE\n"
    "\n"
    "Loads the whole archive, decodes every member and checks it against the checksum record: names each\n"
    "damaged member and why (cut short at offset N, size or contents differing from the checksum) and exits\n"
    "with status 1; prints \"ok\" and exits with 0 only when the archive ended cleanly and every member is whole.\n"
    "An archive without a checksum record (made with --no-checksums, or by another writer) is checked for cut\n"
    "members only: damage inside packed bodies cannot be seen, and verify says so.\n";

int usage(const char* message, const char* command) {
  std::fprintf(stderr, "instpack: %s\n", message);
  std::fprintf(stderr, "Run 'instpack %s--help' for usage.\n", command ? (std::string(command) + " ").c_str() : "");
  return kExitUsage;
}

bool parseNumber(const char* text, uint64_t maximum, uint64_t* value) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || parsed > maximum) return false;
  *value = parsed;
  return true;
}

bool isHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A file member that moves the progress bar as the document writes it.
class ProgressFileChunk : public FileChunk {
 public:
  ProgressFileChunk(ProgressBar* bar, uint64_t* done) : bar(bar), done(done) {}
  bool writeBody(ChunkStream* stream) override {
    // The body is packed after this returns, so the bar shows the members handed over so far.
    bar->update(*done);
    *done += static_cast<uint64_t>(contentSize());
    return FileChunk::writeBody(stream);
  }

 private:
  ProgressBar* bar;
  uint64_t* done;
};

int create(int argc, char** argv) {
  std::string output;
  ChunkDocument::SaveOptions options;
  uint8_t packing = 1;
  uint64_t seed = PackedFile::kDefaultSeed;
  bool quiet = false;
  bool checksums = true;
  bool maxActiveGiven = false;
  std::vector<std::string> inputs;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)option;
      return argv[++i];
    };
    if (isHelp(arg)) {
      std::fputs(kCreateHelp, stdout);
      return kExitOk;
    } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
      const char* v = value(arg);
      if (v == nullptr || *v == '\0') return usage("-o needs the archive to write", "create");
      output = v;
    } else if (std::strcmp(arg, "--version") == 0) {
      const char* v = value(arg);
      if (v == nullptr || std::strlen(v) != 4 || !std::all_of(v, v + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        return usage("--version takes four digits, such as 0300", "create");
      }
      FourCC version = static_cast<FourCC>(static_cast<uint8_t>(v[0])) |
                       static_cast<FourCC>(static_cast<uint8_t>(v[1])) << 8 |
                       static_cast<FourCC>(static_cast<uint8_t>(v[2])) << 16 |
                       static_cast<FourCC>(static_cast<uint8_t>(v[3])) << 24;
      if (!Versions::isCurrent(version)) {
        return usage("--version: only current-framing versions (0300 and later) are written", "create");
      }
      options.version = version;
    } else if (std::strcmp(arg, "--packing") == 0) {
      const char* v = value(arg);
      if (v == nullptr) return usage("--packing needs store, lz or rle", "create");
      if (std::strcmp(v, "store") == 0) {
        packing = 0;
      } else if (std::strcmp(v, "lz") == 0) {
        packing = 1;
      } else if (std::strcmp(v, "rle") == 0) {
        packing = 2;
      } else {
        return usage((std::string("unknown packing '") + v + "' (store, lz or rle)").c_str(), "create");
      }
    } else if (std::strcmp(arg, "--fast") == 0) {
      options.lzMode = LzMode::Fast;
    } else if (std::strcmp(arg, "--multistream") == 0) {
      options.multiStream = true;
    } else if (std::strcmp(arg, "--max-active") == 0) {
      uint64_t n;
      if (!parseNumber(value(arg), 0x7FFFFFFF, &n) || n == 0) {
        return usage("--max-active takes a whole number of at least 1", "create");
      }
      options.maxActive = static_cast<int32_t>(n);
      maxActiveGiven = true;
    } else if (std::strcmp(arg, "--seed") == 0) {
      if (!parseNumber(value(arg), 0xFFFFFFFFu, &seed)) {
        return usage("--seed takes a number from 0 to 4294967295", "create");
      }
    } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      quiet = true;
    } else if (std::strcmp(arg, "--no-checksums") == 0) {
      checksums = false;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage((std::string("unknown option '") + arg + "'").c_str(), "create");
    } else {
      inputs.push_back(arg);
    }
  }
  if (output.empty()) return usage("create needs -o OUT", "create");
  if (inputs.empty()) return usage("create needs at least one input FILE", "create");
  if (maxActiveGiven && !options.multiStream) return usage("--max-active goes with --multistream", "create");

  ChunkDocument* document = new (std::nothrow) ChunkDocument;
  if (document == nullptr) {
    std::fprintf(stderr, "instpack: out of memory\n");
    return kExitBadInput;
  }
  uint64_t totalBytes = 0;
  uint64_t doneBytes = 0;
  ProgressBar bar("packing", 0, false);
  std::vector<ProgressFileChunk*> members;
  std::vector<std::string> names;
  int status = kExitOk;
  for (const std::string& input : inputs) {
    size_t cut = input.rfind('=');
    std::string path = cut == std::string::npos ? input : input.substr(0, cut);
    std::string name = cut == std::string::npos ? baseName(input) : input.substr(cut + 1);
    std::vector<uint8_t> bytes;
    std::string problem;
    if (path.empty()) {
      delete document;
      return usage(("'" + input + "': no file before '='").c_str(), "create");
    }
    if (!ArchiveFile::readWholeFile(path, &bytes, &problem)) {
      std::fprintf(stderr, "instpack: %s\n", problem.c_str());
      status = kExitBadInput;
      continue;
    }
    for (const std::string& earlier : names) {
      if (!earlier.empty() && sameNameIgnoringAsciiCase(earlier.c_str(), name.c_str())) {
        std::fprintf(stderr, "instpack: warning: two members named \"%s\"; lookups find the later one\n",
                     name.c_str());
        break;
      }
    }
    names.push_back(name);
    ProgressFileChunk* member = new (std::nothrow) ProgressFileChunk(&bar, &doneBytes);
    if (member == nullptr || !member->setName(name.empty() ? nullptr : name.c_str()) ||
        !member->setContents(bytes.data(), static_cast<int32_t>(bytes.size()))) {
      delete member;
      std::fprintf(stderr, "instpack: %s: out of memory\n", path.c_str());
      delete document;
      return kExitBadInput;
    }
    member->setPacking(packing);
    document->appendChildren(member);
    members.push_back(member);
    totalBytes += bytes.size();
  }
  if (status != kExitOk) {
    delete document;
    std::fprintf(stderr, "instpack: %s not written\n", output.c_str());
    return status;
  }

  // The checksum record lists the members in archive order; it is written last, after every other record.
  ChecksumChunk record;
  if (checksums) {
    for (const ProgressFileChunk* member : members) {
      if (!record.addMember(*member)) {
        std::fprintf(stderr, "instpack: %s: out of memory\n", output.c_str());
        delete document;
        return kExitBadInput;
      }
    }
  }

  bar = ProgressBar("packing", totalBytes, !quiet);
  std::string temporary = output + ".instpack-tmp";
  bool saved = ArchiveFile::save(temporary.c_str(), document, options, static_cast<uint32_t>(seed),
                                 checksums ? &record : nullptr);
  bar.finish();
  delete document;
  std::error_code error;
  if (saved) std::filesystem::rename(temporary, output, error);
  if (!saved || error) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "instpack: %s: cannot write the archive%s%s\n", output.c_str(), error ? " (" : "",
                 error ? (error.message() + ")").c_str() : "");
    return kExitBadInput;
  }
  return kExitOk;
}

const char* packingName(uint8_t packing) {
  switch (packing & 0x7F) {
    case 1:
      return "lz";
    case 2:
      return "rle";
    default:
      return "store";
  }
}

// Loads an archive and prints its problem or warning; returns the exit status for the outcome.
int loadArchive(ArchiveFile& archive, const std::string& path, bool showProgress, ArchiveFile::Outcome* outcome) {
  *outcome = archive.load(path, showProgress);
  if (!archive.warning().empty()) std::fprintf(stderr, "instpack: %s\n", archive.warning().c_str());
  if (*outcome != ArchiveFile::Outcome::Clean) {
    std::fprintf(stderr, "instpack: %s\n", archive.problem().c_str());
    return kExitBadInput;
  }
  return kExitOk;
}

int list(int argc, char** argv) {
  bool longForm = false;
  std::vector<std::string> paths;
  for (int i = 0; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(kListHelp, stdout);
      return kExitOk;
    } else if (std::strcmp(argv[i], "--long") == 0 || std::strcmp(argv[i], "-l") == 0) {
      longForm = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage((std::string("unknown option '") + argv[i] + "'").c_str(), "list");
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 1) return usage("list takes one ARCHIVE", "list");
  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  int status = loadArchive(archive, paths[0], false, &outcome);
  if (outcome == ArchiveFile::Outcome::NotArchive) return status;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    const FileChunk* member = archive.members()[i];
    const char* name = member->name() ? member->name() : "";
    if (longForm) {
      const std::string damage = archive.damage(i);
      std::printf("%" PRId32 "\t%s\t%" PRId32 "\t%s%s%s\n", member->contentSize(),
                  packingName(member->recordPacking()), member->objectIndex(), name,
                  damage.empty() ? "" : "\tdamaged: ", damage.c_str());
    } else {
      std::printf("%" PRId32 "\t%s\n", member->contentSize(), name);
    }
    if (ChecksumChunk::isDamaged(archive.verdict(i))) {
      std::fprintf(stderr, "instpack: %s: member \"%s\": %s\n", paths[0].c_str(), name, archive.damage(i).c_str());
      status = kExitBadInput;
    }
  }
  return status;
}

bool writeFile(const std::filesystem::path& target, const uint8_t* bytes, int32_t size, std::string* problem) {
  std::filesystem::path temporary = target;
  temporary += ".instpack-tmp";
  FILE* file = std::fopen(temporary.string().c_str(), "wb");
  if (file == nullptr) {
    *problem = std::strerror(errno);
    return false;
  }
  bool ok = size == 0 || std::fwrite(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  ok = std::fclose(file) == 0 && ok;
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, target, error);
  if (!ok || error) {
    std::remove(temporary.string().c_str());
    *problem = error ? error.message() : std::string("write failed");
    return false;
  }
  return true;
}

int extract(int argc, char** argv) {
  bool force = false;
  bool partial = false;
  bool quiet = false;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (isHelp(arg)) {
      std::fputs(kExtractHelp, stdout);
      return kExitOk;
    } else if (std::strcmp(arg, "--force") == 0 || std::strcmp(arg, "-f") == 0) {
      force = true;
    } else if (std::strcmp(arg, "--partial") == 0) {
      partial = true;
    } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      quiet = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage((std::string("unknown option '") + arg + "'").c_str(), "extract");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2) return usage("extract takes ARCHIVE DIR [NAME...]", "extract");
  const std::string& path = positional[0];
  std::filesystem::path folder(positional[1]);

  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  int status = loadArchive(archive, path, !quiet, &outcome);
  if (outcome == ArchiveFile::Outcome::NotArchive) return status;
  if (outcome == ArchiveFile::Outcome::Damaged && !partial) {
    std::fprintf(stderr, "instpack: nothing extracted; --partial writes the members read before the damage\n");
    return status;
  }

  std::error_code error;
  std::filesystem::file_status folderStatus = std::filesystem::status(folder, error);
  if (std::filesystem::exists(folderStatus) && !std::filesystem::is_directory(folderStatus)) {
    std::fprintf(stderr, "instpack: %s: exists and is not a folder\n", folder.string().c_str());
    return kExitBadInput;
  }
  if (!std::filesystem::exists(folderStatus) && !std::filesystem::create_directories(folder, error)) {
    std::fprintf(stderr, "instpack: %s: cannot make the folder (%s)\n", folder.string().c_str(),
                 error.message().c_str());
    return kExitBadInput;
  }

  // Each entry: the name looked up, and the file name written (the name asked for, or the winning member's own).
  std::vector<std::string> wanted(positional.begin() + 2, positional.end());
  bool everything = wanted.empty();
  if (everything) {
    std::unordered_set<std::string> seen;
    for (const FileChunk* member : archive.members()) {
      if (member->name() == nullptr) {
        std::fprintf(stderr, "instpack: %s: a member of %" PRId32 " bytes has no name and is not extracted\n",
                     path.c_str(), member->contentSize());
        continue;
      }
      std::string key = member->name();
      for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (seen.insert(key).second) wanted.push_back(member->name());
    }
    // Members the checksum record lists but the archive lacks were implied, and are not there to write.
    for (const ChecksumChunk::Entry* entry : archive.missingMembers()) {
      std::fprintf(stderr, "instpack: %s: member \"%s\" is listed in the checksum record but missing from the "
                   "archive\n", path.c_str(), entry->name != nullptr ? entry->name : "");
      status = kExitBadInput;
    }
  }

  uint64_t total = 0;
  for (const std::string& name : wanted) {
    const FileChunk* member = archive.find(name.c_str());
    if (member) total += static_cast<uint64_t>(member->heldSize());
  }
  ProgressBar bar("extracting", total, !quiet);
  uint64_t done = 0;
  for (const std::string& name : wanted) {
    const int64_t index = archive.findIndex(name.c_str());
    if (index < 0) {
      std::fprintf(stderr, "instpack: %s: no member named \"%s\"\n", path.c_str(), name.c_str());
      status = kExitBadInput;
      continue;
    }
    const FileChunk* member = archive.members()[static_cast<size_t>(index)];
    std::string fileName = everything ? member->name() : name;
    std::string reason;
    if (!MemberName::isSafe(fileName.c_str(), &reason)) {
      std::fprintf(stderr, "instpack: %s: member \"%s\" refused: %s\n", path.c_str(), fileName.c_str(),
                   reason.c_str());
      status = kExitBadInput;
      continue;
    }
    int32_t size = 0;
    const uint8_t* bytes = member->contents(&size);
    // A damaged member is never written under its own name: the installer would not install it either.
    if (ChecksumChunk::isDamaged(archive.verdict(static_cast<size_t>(index)))) {
      status = kExitBadInput;
      const bool writePartial = partial && bytes != nullptr;
      std::fprintf(stderr, "instpack: %s: member \"%s\": %s; %s\n", path.c_str(), member->name(),
                   archive.damage(static_cast<size_t>(index)).c_str(),
                   writePartial ? ("what arrived is written as " + fileName + ".partial").c_str()
                                : partial ? "nothing to write" : "not extracted (--partial writes what arrived)");
      if (!writePartial) continue;
      fileName += ".partial";
    }
    std::filesystem::path target = folder / fileName;
    if (!force && std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
      std::fprintf(stderr, "instpack: %s: exists; not replaced (--force replaces it)\n", target.string().c_str());
      status = kExitBadInput;
      continue;
    }
    std::string problem;
    if (!writeFile(target, bytes, size, &problem)) {
      std::fprintf(stderr, "instpack: %s: cannot write (%s)\n", target.string().c_str(), problem.c_str());
      status = kExitBadInput;
      continue;
    }
    done += static_cast<uint64_t>(size);
    bar.update(done);
  }
  return status;
}

int verify(int argc, char** argv) {
  bool quiet = false;
  std::vector<std::string> paths;
  for (int i = 0; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(kVerifyHelp, stdout);
      return kExitOk;
    } else if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
      quiet = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage((std::string("unknown option '") + argv[i] + "'").c_str(), "verify");
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 1) return usage("verify takes one ARCHIVE", "verify");
  const std::string& path = paths[0];
  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  int status = loadArchive(archive, path, !quiet, &outcome);
  if (outcome == ArchiveFile::Outcome::NotArchive) return status;
  uint64_t bytes = 0;
  size_t damaged = 0;
  size_t unlisted = 0;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    const FileChunk* member = archive.members()[i];
    const ChecksumChunk::Verdict verdict = archive.verdict(i);
    if (ChecksumChunk::isDamaged(verdict)) {
      ++damaged;
      std::fprintf(stderr, "instpack: %s: member \"%s\": %s\n", path.c_str(), member->name() ? member->name() : "",
                   archive.damage(i).c_str());
    } else if (verdict == ChecksumChunk::Verdict::Unchecked) {
      ++unlisted;
    }
    bytes += static_cast<uint64_t>(member->heldSize());
  }
  for (const ChecksumChunk::Entry* entry : archive.missingMembers()) {
    ++damaged;
    std::fprintf(stderr, "instpack: %s: member \"%s\" is listed in the checksum record but missing from the archive\n",
                 path.c_str(), entry->name != nullptr ? entry->name : "");
  }
  const ChecksumChunk* record = archive.checksums();
  if (record != nullptr && !record->intact()) {
    std::fprintf(stderr, "instpack: %s: the checksum record is damaged\n", path.c_str());
    status = kExitBadInput;
  }
  if (damaged > 0) {
    std::fprintf(stderr, "instpack: %s: %zu damaged member%s\n", path.c_str(), damaged, damaged == 1 ? "" : "s");
    status = kExitBadInput;
  }
  if (status != kExitOk) return status;

  std::string checked;
  if (record == nullptr) {
    checked = "; no checksum record: damage inside packed bodies cannot be seen";
  } else if (unlisted == 0) {
    checked = ", every member matches its checksum";
  } else {
    checked = ", " + std::to_string(unlisted) + " not listed in the checksum record (checked for cut bodies only)";
  }
  std::printf("%s: ok, %zu members, %" PRIu64 " bytes%s%s\n", path.c_str(), archive.members().size(), bytes,
              archive.embedded() ? " (embedded archive)" : "", checked.c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  const char* command = argv[1];
  if (isHelp(command)) {
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("instpack %s (reads archive versions 0100 to 0300, writes 0300)\n", kToolVersion);
    return kExitOk;
  }
  if (std::strcmp(command, "create") == 0) return create(argc - 2, argv + 2);
  if (std::strcmp(command, "list") == 0) return list(argc - 2, argv + 2);
  if (std::strcmp(command, "extract") == 0) return extract(argc - 2, argv + 2);
  if (std::strcmp(command, "verify") == 0) return verify(argc - 2, argv + 2);
  return usage((std::string("unknown command '") + command + "'").c_str(), nullptr);
}
