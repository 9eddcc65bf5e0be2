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
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/ascii_names.h"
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
    "  extract [options] ARCHIVE DIR [NAME...]  write members into DIR\n"
    "  verify ARCHIVE                           load and decode everything, report the outcome\n"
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
    "  --quiet            no progress bar\n";

const char* const kListHelp =
    "usage: instpack list [--long] ARCHIVE\n"
    "\n"
    "Prints one line per top-level file member, in archive order: SIZE<TAB>NAME (an empty NAME for a member\n"
    "without a name). --long prints SIZE<TAB>PACKING<TAB>INDEX<TAB>NAME. A damaged archive lists the members read\n"
    "before the damage and exits with status 1.\n";

const char* const kExtractHelp =
    "usage: instpack extract [options] ARCHIVE DIR [NAME...]\n"
    "\n"
    "Writes members into DIR (made when missing), each as the installer sees it: a lookup by name without regard\n"
    "to case, the later member winning. Without NAMEs every distinct name is written. Names that are not plain\n"
    "file names (absolute, drive letters, '..', separators, control characters, device names) are refused.\n"
    "\n"
    "options:\n"
    "  --force     replace files that already exist in DIR\n"
    "  --partial   from a damaged archive, write the members read before the damage (exit status stays 1)\n"
    "  --quiet     no progress bar\n";

const char* const kVerifyHelp =
    "usage: instpack verify [--quiet] ARCHIVE\n"
    "\n"
    "Loads the whole archive, decodes every member and reports whether the archive ended cleanly.\n";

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
    totalBytes += bytes.size();
  }
  if (status != kExitOk) {
    delete document;
    std::fprintf(stderr, "instpack: %s not written\n", output.c_str());
    return status;
  }

  bar = ProgressBar("packing", totalBytes, !quiet);
  std::string temporary = output + ".instpack-tmp";
  bool saved = document->saveToFile(temporary.c_str(), options, static_cast<uint32_t>(seed));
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
  for (const FileChunk* member : archive.members()) {
    const char* name = member->name() ? member->name() : "";
    if (longForm) {
      std::printf("%" PRId32 "\t%s\t%" PRId32 "\t%s\n", member->contentSize(), packingName(member->recordPacking()),
                  member->objectIndex(), name);
    } else {
      std::printf("%" PRId32 "\t%s\n", member->contentSize(), name);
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
    for (const FileChunk* member : archive.members()) {
      if (member->name() == nullptr) {
        std::fprintf(stderr, "instpack: %s: a member of %" PRId32 " bytes has no name and is not extracted\n",
                     path.c_str(), member->contentSize());
        continue;
      }
      bool seen = false;
      for (const std::string& name : wanted) seen = seen || sameNameIgnoringAsciiCase(name.c_str(), member->name());
      if (!seen) wanted.push_back(member->name());
    }
  }

  uint64_t total = 0;
  for (const std::string& name : wanted) {
    const FileChunk* member = archive.find(name.c_str());
    if (member) total += static_cast<uint64_t>(member->contentSize());
  }
  ProgressBar bar("extracting", total, !quiet);
  uint64_t done = 0;
  for (const std::string& name : wanted) {
    const FileChunk* member = archive.find(name.c_str());
    if (member == nullptr) {
      std::fprintf(stderr, "instpack: %s: no member named \"%s\"\n", path.c_str(), name.c_str());
      status = kExitBadInput;
      continue;
    }
    const char* fileName = everything ? member->name() : name.c_str();
    std::string reason;
    if (!MemberName::isSafe(fileName, &reason)) {
      std::fprintf(stderr, "instpack: %s: member \"%s\" refused: %s\n", path.c_str(), fileName, reason.c_str());
      status = kExitBadInput;
      continue;
    }
    int32_t size = 0;
    const uint8_t* bytes = member->contents(&size);
    if (bytes == nullptr) {
      // The installer finds no contents either (a negative size field is read as a member without contents),
      // so nothing is written for it.
      std::fprintf(stderr, "instpack: %s: member \"%s\" has no contents (%s)\n", path.c_str(), member->name(),
                   member->contentSize() < 0 ? "its size field is negative" : "not enough memory to read it");
      status = kExitBadInput;
      continue;
    }
    // Its contents are what the format makes of it (the missing bytes are zeros), but the user must know.
    if (!member->contentsComplete()) {
      std::fprintf(stderr, "instpack: %s: warning: member \"%s\" is cut short: its record ends before its %" PRId32
                   " bytes, written with zeros for the rest (the installer does not install it)\n",
                   path.c_str(), member->name(), member->contentSize());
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
  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  int status = loadArchive(archive, paths[0], !quiet, &outcome);
  if (outcome != ArchiveFile::Outcome::Clean) return status;
  uint64_t bytes = 0;
  size_t cutShort = 0;
  for (const FileChunk* member : archive.members()) {
    int32_t size = 0;
    const char* name = member->name() ? member->name() : "";
    if (member->contents(&size) == nullptr && member->contentSize() > 0) {
      std::fprintf(stderr, "instpack: %s: member \"%s\" could not be read (out of memory)\n", paths[0].c_str(),
                   name);
      return kExitBadInput;
    }
    // The records all ended where they should, yet a member's own body may say more than it holds. The archive
    // still ended cleanly, as the format reads it; the member is named so that nobody mistakes it for whole.
    if (!member->contentsComplete()) {
      ++cutShort;
      if (member->contentSize() < 0) {
        std::fprintf(stderr, "instpack: %s: warning: member \"%s\" has a negative size field (%" PRId32
                     "): it has no contents\n", paths[0].c_str(), name, member->contentSize());
      } else {
        std::fprintf(stderr, "instpack: %s: warning: member \"%s\" is cut short: its record ends before its %" PRId32
                     " bytes (the rest reads as zeros; the installer does not install it)\n", paths[0].c_str(), name,
                     member->contentSize());
      }
    }
    bytes += static_cast<uint64_t>(size);
  }
  std::string damaged = cutShort == 0 ? "" : ", " + std::to_string(cutShort) + " of them incomplete";
  std::printf("%s: ok, %zu members%s, %" PRIu64 " bytes%s\n", paths[0].c_str(), archive.members().size(),
              damaged.c_str(), bytes, archive.embedded() ? " (embedded archive)" : "");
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
