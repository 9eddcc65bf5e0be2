// instpack: packs payload files into the installer's chunk archive, and lists, extracts and verifies archives,
// bare or embedded in a built setup program (resource "BINARY" 113).
//
// Exit status: 0 success; 1 an input is not a readable archive or is damaged, a member asked for or implied was not
// written, or a write failed (standard output included); 2 usage errors.

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "shell/ascii_names.h"
#include "shell/checksum_chunk.h"
#include "shell/file_chunk.h"
#include "streams/packed_file.h"
#include "tools/archive_file.h"
#include "tools/checked_member.h"
#include "tools/extracted_member.h"
#include "tools/input_member.h"
#include "tools/member_bodies.h"
#include "tools/member_name.h"
#include "tools/member_packing.h"
#include "tools/output_file.h"
#include "tools/progress_bar.h"
#include "tools/streamed_members.h"
#include "tools/thread_job_runner.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
// The LZ encoder's threads: by default one per processor up to this many (beyond it the gain is small and each
// thread holds a parse block's work area), at most kMaxThreads when asked for.
constexpr int32_t kDefaultThreadCap = 8;
constexpr uint64_t kMaxThreads = 64;
constexpr const char* kToolVersion = "1.0.0";

const char* const kMainHelp =
    "usage: instpack <command> [options]\n"
    "\n"
    "Packs payload files into the Torvix installer's archive and reads archives back.\n"
    "\n"
    "commands:\n"
    "  create -o OUT [options] FILE[=NAME]...   pack files as top-level members (--name NAME FILE: any name)\n"
    "  list [--long] [--header] [--json] ARCHIVE  one line per member: SIZE<TAB>NAME\n"
    "  extract [options] ARCHIVE DIR [NAME...]  write the whole members into DIR\n"
    "  verify ARCHIVE                           check every member against its checksum\n"
    "\n"
    "ARCHIVE is an archive file or a built setup program (its resource \"BINARY\" 113); \"-\" reads standard input.\n"
    "Names are shown with control characters escaped (as 'ls -b' does). '--' ends the options.\n"
    "Run 'instpack <command> --help' for the options of a command; 'instpack --version' for the version.\n"
    "Exit status: 0 success; 1 unreadable or damaged input, a member asked for or implied that was not written, or\n"
    "a failed write (standard output included); 2 usage error.\n";

const char* const kCreateHelp =
    "usage: instpack create -o OUT [options] FILE[=NAME]...\n"
    "\n"
    "Writes a new archive OUT holding each FILE as a top-level member, in the order given. NAME is the member's\n"
    "name (default: the file's base name; the text after the last '=' is the name; --name NAME FILE takes FILE\n"
    "whole and packs it as NAME, so any name extract accepts, '=' included, can be given); a name that extract\n"
    "would refuse is refused here (nothing is written), and so is an input that is OUT itself. FILE \"-\" is\n"
    "standard input and needs a NAME (-=NAME); it waits in a temporary file until its end, refused once it passes\n"
    "the largest member size. Each file is read while its record is written, so memory follows the largest member\n"
    "(with --multistream the members are read in pieces as their blocks are written, and the packed record waits\n"
    "in a temporary file until its length is known). The same inputs and options always give the same bytes.\n"
    "\n"
    "options:\n"
    "  -o OUT             the archive to write: \"-\" for standard output (refused when it is a terminal, exit\n"
    "                     status 2). A file is written as a temporary beside it and renamed over it once complete\n"
    "                     (its permissions kept, a symbolic link followed); a device or FIFO is opened once and\n"
    "                     written directly; /dev/stdout and /dev/fd/N are written as streams, like \"-\"\n"
    "  --name NAME        the member name of the FILE that follows, taken whole (no '=' split)\n"
    "  --version V        archive version, four digits, \"0300\" or later (default 0300)\n"
    "  --packing P        store, lz or rle (default lz)\n"
    "  --fast             the LZ encoder's fast mode: the optimal parse's shortest path over a bounded match\n"
    "                     search, in 32 KiB blocks spread over threads (within about 1 % of the optimal size)\n"
    "  --threads N        the fast mode's threads (default: the processors this process may use, at most 8);\n"
    "                     the bytes written are the same for every N\n"
    "  --multistream      carry the members in one multi-stream (\"MSTR\") record\n"
    "  --max-active N     with --multistream: at most N sub-streams open at once (default: all)\n"
    "  --seed N           scrambling seed (decimal or 0x hex; default 0x54565831)\n"
    "  --no-checksums     leave out the checksum record (\"CSUM\", the last record: every member's name, size\n"
    "                     and CRC-32), which verify, extract and the installer check members against\n"
    "  -q, --quiet        no progress bar\n";

const char* const kListHelp =
    "usage: instpack list [--long] [--header] ARCHIVE\n"
    "       instpack list --json ARCHIVE\n"
    "\n"
    "Prints one line per top-level file member, in archive order: SIZE<TAB>NAME (an empty NAME for a member\n"
    "without a name). --long prints SIZE<TAB>PACKED<TAB>PACKING<TAB>INDEX<TAB>CRC32<TAB>NAME: CRC32 is the\n"
    "member's CRC-32 as the checksum record gives it (8 hex digits; \"-\" when the record gives none), PACKED\n"
    "the member's packed body in the archive, PACKING the packing that applies to it (a member carried by a\n"
    "multi-stream record shows that record's packing, as \"lz (MSTR)\", and \"-\" for PACKED); a damaged member's\n"
    "line ends in a further <TAB>damaged: REASON (cut short, size or contents differing from the checksum record, not\n"
    "listed in it); a last line gives total<TAB>SIZE<TAB>PACKED<TAB>N members. SIZE is the member's size field. A\n"
    "damaged archive lists the members read before the damage and exits with status 1; so does an archive with a\n"
    "damaged member or with a member the checksum record lists but the archive lacks, each named on stderr.\n"
    "\n"
    "options:\n"
    "  -l, --long     the long form above\n"
    "  -H, --header   a first line naming the columns\n"
    "  --json         one JSON document for scripts: {\"archive\", \"embedded\", \"members\": [one object per member,\n"
    "                 one a line: \"name\" (null without one), \"size\", \"packed\" (null where --long shows \"-\"),\n"
    "                 \"packing\", \"index\", \"crc32\" (null without one), \"damaged\" (the reason, or null)],\n"
    "                 \"total\": {\"members\", \"size\", \"packed\"}}; names that are not UTF-8 are read as Latin-1\n";

const char* const kExtractHelp =
    "usage: instpack extract [options] ARCHIVE DIR [NAME...]\n"
    "\n"
    "Writes members into DIR (made when missing), each as the installer sees it: a lookup by name without regard\n"
    "to case, the later member winning (each member passed over is named in a warning). Without NAMEs every\n"
    "distinct name is written. Names that are not plain file names (absolute, drive letters, '..', separators,\n"
    "control characters, device names, longer than 255 bytes) are refused, as is a member without a name; each\n"
    "makes the exit status 1. A damaged member (cut short, its size or CRC-32 differing from the checksum record,\n"
    "or not listed in it) is not written, nor is a name the record lists but the archive lacks; the exit status is\n"
    "then 1. DIR \"-\" writes the members' bytes to standard output. Files are written as a temporary beside them\n"
    "and renamed once complete.\n"
    "\n"
    "options:\n"
    "  -f, --force   replace what already exists at a member's name in DIR: a file (its permissions kept), or a\n"
    "                symbolic link, FIFO or device, which is replaced by the file, never followed or opened\n"
    "  --partial     also write what arrived of each damaged member, as NAME.partial, and from an archive damaged\n"
    "                in its records the members read before the damage (the exit status stays 1)\n"
    "  -q, --quiet   no progress bar\n";

const char* const kVerifyHelp =
    "usage: instpack verify [-q|--quiet] ARCHIVE\n"
    "\n"
    "Loads the whole archive, decodes every member and checks it against the checksum record: names each\n"
    "damaged member and why (cut short at offset N, size or contents differing from the checksum, not listed in\n"
    "the checksum record, or listed but missing) and exits\n"
    "with status 1; prints \"ok\" and exits with 0 only when the archive ended cleanly and every member is whole.\n"
    "An archive without a checksum record (made with --no-checksums, or by another writer) is checked for cut\n"
    "members only: damage inside packed bodies cannot be seen, and verify says so.\n";

// A failure as instpack tells it: each line as "instpack: LINE" on standard error, and the exit status it gives. A
// usage error ends with the hint to its command's help; a note (a warning) changes no exit status.
struct Failure {
  enum class Kind { None, Note, BadInput, Usage };
  Kind kind = Kind::None;
  std::vector<std::string> lines;
  const char* command = nullptr;  // a usage error's command, whose help the hint names (null: the tool's own)

  explicit operator bool() const { return kind != Kind::None; }
};

Failure usageError(const std::string& text, const char* command) {
  Failure failure;
  failure.kind = Failure::Kind::Usage;
  failure.lines.push_back(text);
  failure.command = command;
  return failure;
}

Failure badInput(const std::string& text) {
  Failure failure;
  failure.kind = Failure::Kind::BadInput;
  failure.lines.push_back(text);
  return failure;
}

// A fault and then what it left undone, on two lines.
Failure badInput(const std::string& text, const std::string& then) {
  Failure failure = badInput(text);
  failure.lines.push_back(then);
  return failure;
}

Failure note(const std::string& text) {
  Failure failure;
  failure.kind = Failure::Kind::Note;
  failure.lines.push_back(text);
  return failure;
}

// Tells `failure` on standard error and returns its exit status: every message of the tool goes through here.
int tell(const Failure& failure) {
  for (const std::string& line : failure.lines) std::fprintf(stderr, "instpack: %s\n", line.c_str());
  switch (failure.kind) {
    case Failure::Kind::Usage:
      std::fprintf(stderr, "Run 'instpack %s--help' for usage.\n",
                   failure.command ? (std::string(failure.command) + " ").c_str() : "");
      return kExitUsage;
    case Failure::Kind::BadInput:
      return kExitBadInput;
    case Failure::Kind::None:
    case Failure::Kind::Note:
      break;
  }
  return kExitOk;
}

// The exit status of two outcomes together: the graver one.
int worse(int status, int other) { return std::max(status, other); }

int usage(const char* message, const char* command) { return tell(usageError(message, command)); }

bool parseNumber(const char* text, uint64_t maximum, uint64_t* value) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || parsed > maximum) return false;
  *value = parsed;
  return true;
}

// Walks one command's arguments: operands (files, "-", "-=NAME", and everything after "--") are collected, and
// each option is handed to the caller in turn.
class ArgumentWalk {
 public:
  ArgumentWalk(int argc, char** argv) : argc(argc), argv(argv) {}
  // The next option, or false when none is left.
  bool nextOption(const char** option) {
    while (i < argc) {
      const char* arg = argv[i++];
      if (optionsEnded || arg[0] != '-' || arg[1] == '\0' || arg[1] == '=') {
        found.push_back(arg);
      } else if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
      } else {
        *option = arg;
        return true;
      }
    }
    return false;
  }
  // The option's value (the next argument), or null when there is none.
  const char* value() { return i < argc ? argv[i++] : nullptr; }
  const std::vector<std::string>& operands() const { return found; }

 private:
  int argc;
  char** argv;
  int i = 0;
  bool optionsEnded = false;
  std::vector<std::string> found;
};

bool isHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The text of a path or name in a message; "-" is standard input, or standard output for a file written.
std::string shown(const std::string& text) { return text == "-" ? "standard input" : MemberName::printable(text); }
std::string shownOutput(const std::string& text) {
  return text == "-" ? "standard output" : MemberName::printable(text);
}

// The reason a system call gave, for messages: errno's text, or a generic one when errno was not set.
std::string systemReason(int error) { return error != 0 ? std::strerror(error) : "write failed"; }

// An archive read from a built program that differs from the one the program was sealed with.
Failure sealBroken(const std::string& place) {
  return badInput(place + ": the embedded archive does not match the seal the program was built with");
}

// A name the checksum record lists that no member of the archive has.
Failure missingMember(const std::string& place, const ChecksumChunk::Entry* entry) {
  return badInput(place + ": member \"" + MemberName::printable(entry->name) +
                  "\" is listed in the checksum record but missing from the archive");
}

// The checksum record of an archive being created. Its entries are taken when its record is written, after every
// member record: a member streamed from its file knows its CRC-32 only once its bytes have gone into its record.
class PendingChecksums : public ChecksumChunk {
 public:
  struct Member {
    const FileChunk* chunk;
    const InputMember* input;  // null for a member whose contents are held (standard input)
  };
  explicit PendingChecksums(const std::vector<Member>* members) : members(members) {}

  int32_t bodySize() override {
    fill();
    return ChecksumChunk::bodySize();
  }
  bool writeBody(ChunkStream* stream) override {
    fill();
    return filledAll && ChecksumChunk::writeBody(stream);
  }
  // Whether every member got its entry.
  bool complete() const { return filled && filledAll; }

 private:
  void fill() {
    if (filled) return;
    filled = true;
    for (const Member& member : *members) {
      const bool added = member.input != nullptr ? addEntry(member.chunk->name(), member.input->inputBytes(),
                                                            member.input->writtenCrc())
                                                 : addMember(*member.chunk);
      if (!added) filledAll = false;
    }
  }

  const std::vector<Member>* members;
  bool filled = false;
  bool filledAll = true;
};

// Closes a file held by a std::unique_ptr.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A ThreadJobRunner as the process's default while it lives; the runner before it is the default again after.
class DefaultRunner {
 public:
  explicit DefaultRunner(int32_t threads) : runner(threads), before(JobRunner::standard()) {
    JobRunner::setDefault(&runner);
  }
  ~DefaultRunner() { JobRunner::setDefault(&before); }
  DefaultRunner(const DefaultRunner&) = delete;
  DefaultRunner& operator=(const DefaultRunner&) = delete;

 private:
  ThreadJobRunner runner;
  JobRunner& before;
};

// What `instpack create` was asked for: its options and its input operands.
struct CreateRequest {
  bool help = false;
  std::string output;
  ChunkDocument::SaveOptions options;
  uint8_t packing = 1;
  uint64_t seed = PackedFile::kDefaultSeed;
  bool quiet = false;
  bool checksums = true;
  bool maxActiveGiven = false;
  int32_t threads = ThreadJobRunner::processors(kDefaultThreadCap);
  std::vector<std::string> inputs;
  // --name NAME: the operand after it (its index in `inputs`) is taken whole as the file, '=' included, packed as
  // NAME.
  std::unordered_map<size_t, std::string> givenNames;
};

// --version's value: four digits, read as the archive's version tag.
Failure parseVersion(const char* v, FourCC* version) {
  if (v == nullptr || std::strlen(v) != 4 || !std::all_of(v, v + 4, [](char c) { return c >= '0' && c <= '9'; })) {
    return usageError("--version takes four digits, such as 0300", "create");
  }
  *version = loadLittleEndian32(reinterpret_cast<const uint8_t*>(v));
  if (!Versions::isCurrent(*version)) {
    return usageError("--version: only current-framing versions (0300 and later) are written", "create");
  }
  return Failure();
}

// --packing's value: the packing type of every member.
Failure parsePacking(const char* v, uint8_t* packing) {
  if (v == nullptr) return usageError("--packing needs store, lz or rle", "create");
  if (std::strcmp(v, "store") == 0) {
    *packing = 0;
  } else if (std::strcmp(v, "lz") == 0) {
    *packing = 1;
  } else if (std::strcmp(v, "rle") == 0) {
    *packing = 2;
  } else {
    return usageError("unknown packing '" + shown(v) + "' (store, lz or rle)", "create");
  }
  return Failure();
}

// One option of `create` (with its value from `walk`) into `request`.
Failure takeCreateOption(const char* arg, ArgumentWalk& walk, CreateRequest* request) {
  ChunkDocument::SaveOptions& options = request->options;
  uint64_t n;
  if (isHelp(arg)) {
    request->help = true;
  } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
    const char* v = walk.value();
    if (v == nullptr || *v == '\0') return usageError("-o needs the archive to write", "create");
    request->output = v;
  } else if (std::strcmp(arg, "--version") == 0) {
    return parseVersion(walk.value(), &options.version);
  } else if (std::strcmp(arg, "--packing") == 0) {
    return parsePacking(walk.value(), &request->packing);
  } else if (std::strcmp(arg, "--fast") == 0) {
    options.lzMode = LzMode::Fast;
  } else if (std::strcmp(arg, "--threads") == 0) {
    if (!parseNumber(walk.value(), kMaxThreads, &n) || n == 0) {
      return usageError("--threads takes a whole number from 1 to 64", "create");
    }
    request->threads = static_cast<int32_t>(n);
  } else if (std::strcmp(arg, "--multistream") == 0) {
    options.multiStream = true;
  } else if (std::strcmp(arg, "--max-active") == 0) {
    if (!parseNumber(walk.value(), 0x7FFFFFFF, &n) || n == 0) {
      return usageError("--max-active takes a whole number of at least 1", "create");
    }
    options.maxActive = static_cast<int32_t>(n);
    request->maxActiveGiven = true;
  } else if (std::strcmp(arg, "--seed") == 0) {
    if (!parseNumber(walk.value(), 0xFFFFFFFFu, &request->seed)) {
      return usageError("--seed takes a number from 0 to 4294967295", "create");
    }
  } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
    request->quiet = true;
  } else if (std::strcmp(arg, "--no-checksums") == 0) {
    request->checksums = false;
  } else if (std::strcmp(arg, "--name") == 0) {
    const char* v = walk.value();
    if (v == nullptr) return usageError("--name needs the member's name, before its FILE", "create");
    if (!request->givenNames.emplace(walk.operands().size(), v).second) {
      return usageError("two --name options for one FILE", "create");
    }
  } else {
    return usageError("unknown option '" + shown(arg) + "'", "create");
  }
  return Failure();
}

// The options and operands of `create`, checked against each other; stops at --help.
Failure parseCreateOptions(int argc, char** argv, CreateRequest* request) {
  ArgumentWalk walk(argc, argv);
  const char* arg = nullptr;
  while (walk.nextOption(&arg)) {
    Failure failure = takeCreateOption(arg, walk, request);
    if (failure || request->help) return failure;
  }
  request->inputs = walk.operands();
  if (request->output.empty()) return usageError("create needs -o OUT", "create");
  if (request->inputs.empty()) return usageError("create needs at least one input FILE", "create");
  if (request->maxActiveGiven && !request->options.multiStream) {
    return usageError("--max-active goes with --multistream", "create");
  }
  for (const auto& [index, name] : request->givenNames) {
    if (index >= request->inputs.size()) return usageError("--name NAME goes before the FILE it names", "create");
  }
  return Failure();
}

// One input of the archive, checked: where its bytes come from ("-": standard input), its name and its size.
struct PlannedInput {
  std::string path;
  std::string name;
  int32_t size = 0;
};

// The inputs in archive order, every one checked, and their bytes together.
struct CreatePlan {
  std::vector<PlannedInput> inputs;
  uint64_t totalBytes = 0;
};

// The file the archive replaces, when there is one: an input that is the same file (by any name) would be read
// while it is being replaced.
struct ReplacedFile {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;

  bool isInput(const std::string& path) const {
    struct stat info;
    return exists && (path == "-" ? fstat(0, &info) : stat(path.c_str(), &info)) == 0 && S_ISREG(info.st_mode) &&
           static_cast<uint64_t>(info.st_dev) == device && static_cast<uint64_t>(info.st_ino) == inode;
  }
};

// Operand `i` as a path and a member name (FILE, FILE=NAME, --name NAME FILE, -=NAME): a usage error when it
// cannot be one.
Failure splitInput(const CreateRequest& request, size_t i, bool* standardInputTaken, PlannedInput* entry) {
  const std::string& input = request.inputs[i];
  auto given = request.givenNames.find(i);
  const bool named = given != request.givenNames.end();
  size_t cut = named ? std::string::npos : input.rfind('=');
  entry->path = cut == std::string::npos ? input : input.substr(0, cut);
  entry->name = named                     ? given->second
                : cut == std::string::npos ? baseName(input)
                                           : input.substr(cut + 1);
  if (entry->path.empty()) return usageError("'" + shown(input) + "': no file before '='", "create");
  if (entry->path == "-") {
    if (cut == std::string::npos && !named) return usageError("standard input needs a member name: -=NAME", "create");
    if (*standardInputTaken) return usageError("standard input can be read only once", "create");
    *standardInputTaken = true;
  }
  return Failure();
}

// Whether `entry` can be packed: its name, its kind and size, and that it is not the archive being replaced.
Failure checkInput(const ReplacedFile& replaced, PlannedInput* entry) {
  std::string reason;
  if (!MemberName::isSafe(entry->name.c_str(), &reason)) {
    return badInput(shown(entry->path) + ": member name \"" + MemberName::printable(entry->name) +
                    "\" refused: " + reason);
  }
  std::string problem;
  if (entry->path != "-" && !InputMember::inspect(entry->path, &entry->size, &problem)) {
    return badInput(problem);
  }
  if (replaced.isInput(entry->path)) return badInput(shown(entry->path) + ": is the output archive; not packed");
  return Failure();
}

// Every input is checked (name, kind, size) before anything is read or written, and every problem is told.
Failure planCreate(const CreateRequest& request, CreatePlan* plan) {
  ReplacedFile replaced;
  replaced.exists = OutputFile::identify(request.output, &replaced.device, &replaced.inode);
  bool refused = false;
  bool standardInputTaken = false;
  for (size_t i = 0; i < request.inputs.size(); ++i) {
    PlannedInput entry;
    Failure failure = splitInput(request, i, &standardInputTaken, &entry);
    if (failure) return failure;
    failure = checkInput(replaced, &entry);
    if (failure) {
      tell(failure);
      refused = true;
      continue;
    }
    for (const PlannedInput& earlier : plan->inputs) {
      if (sameNameIgnoringAsciiCase(earlier.name.c_str(), entry.name.c_str())) {
        tell(note("warning: two members named \"" + MemberName::printable(entry.name) +
                  "\"; lookups find the later one"));
        break;
      }
    }
    plan->totalBytes += static_cast<uint64_t>(entry.size);
    plan->inputs.push_back(entry);
  }
  return refused ? badInput(shownOutput(request.output) + " not written") : Failure();
}

// The members of the archive being written, read from their inputs as their records are written.
struct CreatedMembers {
  std::vector<InputMember*> members;
  std::vector<PendingChecksums::Member> ordered;
};

// The member for one input, not yet read (standard input waits in a scratch file until its end: it has no size
// before it is read, and the size comes first in the record). Null, with a failure, when it cannot be made.
InputMember* makeMember(const CreateRequest& request, const PlannedInput& entry, ProgressBar* bar, uint64_t* doneBytes,
                        Failure* failure) {
  InputMember* member = nullptr;
  if (entry.path == "-") {
    std::FILE* spooled = nullptr;
    int32_t size = 0;
    std::string problem;
    if (!InputMember::spool(stdin, shown("-"), &spooled, &size, &problem)) {
      *failure = badInput(problem, shownOutput(request.output) + " not written");
      return nullptr;
    }
    member = new (std::nothrow) InputMember(spooled, shown("-"), size, bar, doneBytes);
    if (member == nullptr) std::fclose(spooled);
  } else {
    member = new (std::nothrow) InputMember(entry.path, entry.size, bar, doneBytes);
  }
  if (member == nullptr || !member->setName(entry.name.c_str())) {
    delete member;
    *failure = badInput(shown(entry.path) + ": out of memory");
    return nullptr;
  }
  member->setPacking(request.packing);
  return member;
}

// Writes the planned archive through `archive` (open): every member is read while its record is written, and the
// checksum record, written last, lists them in archive order (a streamed member knows its CRC-32 only once its
// bytes have gone into its record).
Failure writeArchive(const CreateRequest& request, const CreatePlan& plan, OutputFile& archive) {
  std::unique_ptr<ChunkDocument> document(new (std::nothrow) ChunkDocument);
  if (document == nullptr) return badInput("out of memory");
  // A multi-stream record gives its length before its packed body, which waits until it is known in a scratch file
  // of the temporary folder ($TMPDIR) that has no name, so nothing is left behind however the program ends; without
  // one, the record is packed twice (once to measure it), and its members are read twice.
  ChunkDocument::SaveOptions options = request.options;
  std::unique_ptr<std::FILE, FileCloser> spool(options.multiStream ? OutputFile::anonymousScratch() : nullptr);
  options.carriedSpool = spool.get();
  DefaultRunner runner(request.threads);
  ProgressBar bar("packing", options.multiStream && spool == nullptr ? 2 * plan.totalBytes : plan.totalBytes,
                  !request.quiet);
  uint64_t doneBytes = 0;
  CreatedMembers created;
  for (const PlannedInput& entry : plan.inputs) {
    Failure failure;
    InputMember* member = makeMember(request, entry, &bar, &doneBytes, &failure);
    if (member == nullptr) return failure;
    created.members.push_back(member);
    document->appendChildren(member);
    created.ordered.push_back({member, member});
  }
  PendingChecksums record(&created.ordered);
  MemberBodies bodies(created.members);
  options.carriedBodies = &bodies;
  errno = 0;
  bool saved = ArchiveFile::save(archive.namedPath().c_str(), document.get(), options,
                                 static_cast<uint32_t>(request.seed), request.checksums ? &record : nullptr);
  int error = errno;
  if (saved && request.checksums && !record.complete()) saved = false;
  bar.finish();
  std::string inputProblem;
  for (const InputMember* member : created.members) {
    if (inputProblem.empty()) inputProblem = member->problem();
  }
  document.reset();
  if (saved) return Failure();
  const std::string notWritten = shownOutput(request.output) + " not written";
  if (!inputProblem.empty()) return badInput(inputProblem, notWritten);
  return badInput(shownOutput(request.output) + ": cannot write (" + systemReason(error) + ")", notWritten);
}

// Opens the archive's target, writes the archive and puts it in place.
Failure runCreate(const CreateRequest& request, const CreatePlan& plan) {
  OutputFile archive;
  std::string problem;
  if (!archive.open(request.output, OutputFile::Access::Named, &problem)) return badInput(problem);
  // As gzip and tar do: archive bytes on a terminal help no one and may upset it.
  if (archive.terminal()) {
    archive.discard();
    return usageError(shownOutput(request.output) + " is a terminal; archive bytes are not written to one "
                      "(redirect it, or -o FILE)", "create");
  }
  Failure failure = writeArchive(request, plan, archive);
  if (failure) return failure;
  if (!archive.commit(&problem)) return badInput(problem);
  return Failure();
}

int create(int argc, char** argv) {
  CreateRequest request;
  Failure failure = parseCreateOptions(argc, argv, &request);
  if (request.help) {
    std::fputs(kCreateHelp, stdout);
    return kExitOk;
  }
  CreatePlan plan;
  if (!failure) failure = planCreate(request, &plan);
  if (!failure) failure = runCreate(request, plan);
  return tell(failure);
}

// Loads an archive and prints its problem or warning; returns the exit status for the outcome.
int loadArchive(ArchiveFile& archive, const std::string& path, bool showProgress, ArchiveFile::Outcome* outcome,
                Chunk* memberListener = nullptr) {
  *outcome = archive.load(path, showProgress, memberListener);
  if (!archive.warning().empty()) tell(note(archive.warning()));
  return *outcome != ArchiveFile::Outcome::Clean ? tell(badInput(archive.problem())) : kExitOk;
}

// The CRC-32 the checksum record gives member i, as 8 hex digits; "-" when it gives none.
std::string listedCrc(const ArchiveFile& archive, size_t i) {
  const ChecksumChunk::Entry* entry = archive.entry(i);
  if (entry == nullptr) return "-";
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, entry->crc);
  return text;
}

// What the command line asks of list.
struct ListRequest {
  std::string path;
  bool longForm = false;
  bool header = false;
  bool json = false;
  bool help = false;
};

Failure parseListOptions(int argc, char** argv, ListRequest* request) {
  ArgumentWalk walk(argc, argv);
  const char* arg = nullptr;
  while (walk.nextOption(&arg)) {
    if (isHelp(arg)) {
      request->help = true;
      return Failure();
    } else if (std::strcmp(arg, "--long") == 0 || std::strcmp(arg, "-l") == 0) {
      request->longForm = true;
    } else if (std::strcmp(arg, "--header") == 0 || std::strcmp(arg, "-H") == 0) {
      request->header = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      request->json = true;
    } else {
      return usageError("unknown option '" + shown(arg) + "'", "list");
    }
  }
  const std::vector<std::string>& paths = walk.operands();
  if (paths.size() != 1) return usageError("list takes one ARCHIVE", "list");
  if (request->json && (request->longForm || request->header)) {
    return usageError("--json goes alone: it holds every field of --long", "list");
  }
  request->path = paths[0];
  return Failure();
}

// Member i's line (or, with --json, its object); returns the bytes it adds to the total of --long and --json.
int64_t printListed(const ListRequest& request, const ArchiveFile& archive, size_t i) {
  const FileChunk* member = archive.members()[i];
  const std::string name = MemberName::printable(member->name());
  if (!request.longForm && !request.json) {
    std::printf("%" PRId32 "\t%s\n", member->contentSize(), name.c_str());
    return 0;
  }
  const MemberPacking& packing = archive.packing();
  const MemberPacking::Entry* entry = packing.find(member);
  MemberPacking::Entry none;
  if (entry == nullptr) entry = &none;
  const bool packedKnown = !entry->carried && !packing.wholeBodyPacked();
  std::string packed = packedKnown ? std::to_string(entry->packedBytes) : "-";
  const std::string damage = archive.damage(i);
  const std::string crc = listedCrc(archive, i);
  if (request.json) {
    std::printf("%s\n{\"name\":%s,\"size\":%" PRId32 ",\"packed\":%s,\"packing\":%s,\"index\":%" PRId32
                ",\"crc32\":%s,\"damaged\":%s}",
                i == 0 ? "" : ",", MemberName::json(member->name()).c_str(), member->contentSize(),
                packedKnown ? packed.c_str() : "null", MemberName::json(packing.label(*entry).c_str()).c_str(),
                member->objectIndex(), crc == "-" ? "null" : ("\"" + crc + "\"").c_str(),
                damage.empty() ? "null" : MemberName::json(damage.c_str()).c_str());
  } else {
    std::printf("%" PRId32 "\t%s\t%s\t%" PRId32 "\t%s\t%s%s%s\n", member->contentSize(), packed.c_str(),
                packing.label(*entry).c_str(), member->objectIndex(), crc.c_str(), name.c_str(),
                damage.empty() ? "" : "\tdamaged: ", damage.c_str());
  }
  return member->contentSize() > 0 ? member->contentSize() : 0;
}

// The totals of --json (which close its object) and of --long.
void printListTotals(const ListRequest& request, const ArchiveFile& archive, int64_t unpacked) {
  const MemberPacking& packing = archive.packing();
  const std::string packedTotal = packing.wholeBodyPacked() ? "-" : std::to_string(packing.packedTotal());
  if (request.json) {
    std::printf("\n],\"total\":{\"members\":%zu,\"size\":%" PRId64 ",\"packed\":%s}}\n", archive.members().size(),
                unpacked, packing.wholeBodyPacked() ? "null" : packedTotal.c_str());
  }
  // A member line starts with its size, so a line that starts with "total" is the totals.
  if (request.longForm) {
    std::printf("total\t%" PRId64 "\t%s\t%s\n", unpacked, packedTotal.c_str(),
                MemberName::count(static_cast<int64_t>(archive.members().size()), "member").c_str());
  }
}

int list(int argc, char** argv) {
  ListRequest request;
  Failure failure = parseListOptions(argc, argv, &request);
  if (request.help) {
    std::fputs(kListHelp, stdout);
    return kExitOk;
  }
  if (failure) return tell(failure);
  // A listing needs each member's size, name and verdict, not its contents: members are read as verify reads them.
  ChunkTypeRegistry::registerFactory(Tags::File, &CheckedMember::create);
  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  int status = loadArchive(archive, request.path, false, &outcome);
  if (outcome == ArchiveFile::Outcome::NotArchive) return status;
  const std::string place = shown(request.path);
  if (request.header) {
    std::fputs(request.longForm ? "SIZE\tPACKED\tPACKING\tINDEX\tCRC32\tNAME\n" : "SIZE\tNAME\n", stdout);
  }
  if (request.json) {
    std::printf("{\"archive\":%s,\"embedded\":%s,\"members\":[", MemberName::json(request.path.c_str()).c_str(),
                archive.embedded() ? "true" : "false");
  }
  int64_t unpacked = 0;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    unpacked += printListed(request, archive, i);
    if (ChecksumChunk::isDamaged(archive.verdict(i))) {
      status = tell(badInput(place + ": member \"" + MemberName::printable(archive.members()[i]->name()) +
                             "\": " + archive.damage(i)));
    }
  }
  if (archive.sealBroken()) status = tell(sealBroken(place));
  // A name the checksum record lists but the archive lacks is damaged for the installer, as verify says.
  for (const ChecksumChunk::Entry* entry : archive.missingMembers()) status = tell(missingMember(place, entry));
  printListTotals(request, archive, unpacked);
  return status;
}

// Writes one member's bytes to `target` ("-": standard output) through the one output routine: `write` puts them
// into the stream, false with errno set when it could not. A target inside the folder is only ever a regular file.
template <typename Write>
bool writeMemberWith(const std::string& target, Write write, std::string* problem) {
  OutputFile file;
  if (!file.open(target, OutputFile::Access::Stream, problem,
                 target == "-" ? OutputFile::Place::AsNamed : OutputFile::Place::InsideFolder)) {
    return false;
  }
  if (!write(file.stream())) {
    *problem = shownOutput(target) + ": cannot write (" + systemReason(errno) + ")";
    return false;
  }
  return file.commit(problem);
}

bool writeMember(const std::string& target, const uint8_t* bytes, int32_t size, std::string* problem) {
  return writeMemberWith(target, [&](std::FILE* out) {
    return size <= 0 || std::fwrite(bytes, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
  }, problem);
}

// Members whose names differ only in case (or not at all) are one file to the installer, which finds the later
// one: extract writes that one, and says which it passed over, as create warns when it packs such names.
void warnOfTwins(const ArchiveFile& archive, const std::vector<std::string>& wanted, const std::string& place) {
  std::unordered_map<std::string, std::vector<const FileChunk*>> byKey;
  for (const FileChunk* member : archive.members()) {
    if (member->name() != nullptr) byKey[StreamedMembers::key(member->name())].push_back(member);
  }
  std::unordered_set<std::string> told;
  for (const std::string& name : wanted) {
    const std::string key = StreamedMembers::key(name.c_str());
    auto found = byKey.find(key);
    if (found == byKey.end() || found->second.size() < 2 || !told.insert(key).second) continue;
    const std::string winner = MemberName::printable(found->second.back()->name());
    for (size_t i = 0; i + 1 < found->second.size(); ++i) {
      const std::string earlier = MemberName::printable(found->second[i]->name());
      if (earlier == winner) {
        tell(note("warning: " + place + ": two members named \"" + winner + "\"; the later one is extracted"));
      } else {
        tell(note("warning: " + place + ": members \"" + earlier + "\" and \"" + winner +
                  "\" differ only in case; the later, \"" + winner + "\", is extracted"));
      }
    }
  }
}

// What `instpack extract` was asked for.
struct ExtractRequest {
  bool help = false;
  bool force = false;
  bool partial = false;
  bool quiet = false;
  std::string path;
  std::filesystem::path folder;
  // DIR "-": the members' bytes go to standard output, one after the other.
  bool toStandardOutput = false;
  std::vector<std::string> asked;
};

// The options and operands of `extract`; stops at --help.
Failure parseExtractOptions(int argc, char** argv, ExtractRequest* request) {
  ArgumentWalk walk(argc, argv);
  const char* arg = nullptr;
  while (walk.nextOption(&arg)) {
    if (isHelp(arg)) {
      request->help = true;
      return Failure();
    } else if (std::strcmp(arg, "--force") == 0 || std::strcmp(arg, "-f") == 0) {
      request->force = true;
    } else if (std::strcmp(arg, "--partial") == 0) {
      request->partial = true;
    } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      request->quiet = true;
    } else {
      return usageError("unknown option '" + shown(arg) + "'", "extract");
    }
  }
  const std::vector<std::string>& positional = walk.operands();
  if (positional.size() < 2) return usageError("extract takes ARCHIVE DIR [NAME...]", "extract");
  request->path = positional[0];
  request->folder = positional[1];
  request->toStandardOutput = positional[1] == "-";
  request->asked.assign(positional.begin() + 2, positional.end());
  return Failure();
}

// Each member that will be written is written while the archive loads, as a temporary beside its target (for
// standard output, into a scratch file), and renamed (copied out) once the member is known to be whole, or copied
// as NAME.partial when it is damaged and --partial asks for it: the members need not all be held at once. A name
// asked for more than once is written from memory each time.
void streamWanted(const ExtractRequest& request, StreamedMembers* streamer) {
  if (request.asked.empty()) {
    streamer->wantEverything();
    return;
  }
  std::unordered_map<std::string, int> times;
  for (const std::string& name : request.asked) ++times[StreamedMembers::key(name.c_str())];
  for (const std::string& name : request.asked) {
    if (times[StreamedMembers::key(name.c_str())] == 1) streamer->want(StreamedMembers::key(name.c_str()), name);
  }
}

// DIR as a folder to write into, made when missing (standard output needs none).
Failure makeFolder(const ExtractRequest& request) {
  if (request.toStandardOutput) return Failure();
  const std::filesystem::path& folder = request.folder;
  std::error_code error;
  std::filesystem::file_status folderStatus = std::filesystem::status(folder, error);
  if (std::filesystem::exists(folderStatus) && !std::filesystem::is_directory(folderStatus)) {
    return badInput(shown(folder.string()) + ": exists and is not a folder");
  }
  if (!std::filesystem::exists(folderStatus) && !std::filesystem::create_directories(folder, error)) {
    return badInput(shown(folder.string()) + ": cannot make the folder (" + error.message() + ")");
  }
  return Failure();
}

// The names to extract: each the name looked up, and the file name written (the name asked for, or the winning
// member's own).
struct ExtractPlan {
  std::vector<std::string> wanted;
  bool everything = false;
  uint64_t totalBytes = 0;
};

// Without NAMEs, every distinct name of the archive (a member without a name, and a name the checksum record lists
// but the archive lacks, each told and making the status 1); returns the status.
int planExtract(const ExtractRequest& request, const ArchiveFile& archive, ExtractPlan* plan) {
  int status = kExitOk;
  plan->wanted = request.asked;
  plan->everything = plan->wanted.empty();
  if (plan->everything) {
    const std::string place = shown(request.path);
    std::unordered_set<std::string> seen;
    for (const FileChunk* member : archive.members()) {
      if (member->name() == nullptr) {
        status = tell(badInput(place + ": a member of " + MemberName::count(member->contentSize(), "byte") +
                               " has no name and is not extracted"));
        continue;
      }
      std::string key = member->name();
      for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (seen.insert(key).second) plan->wanted.push_back(member->name());
    }
    // Members the checksum record lists but the archive lacks were implied, and are not there to write.
    for (const ChecksumChunk::Entry* entry : archive.missingMembers()) {
      status = tell(missingMember(shown(request.path), entry));
    }
  }
  for (const std::string& name : plan->wanted) {
    const FileChunk* member = archive.find(name.c_str());
    if (member) plan->totalBytes += static_cast<uint64_t>(member->heldSize());
  }
  return status;
}

// Writes the member found under `name` into the folder (or standard output); returns the status, adding its size
// to *done and showing it on `bar` when it was written.
int extractMember(const ExtractRequest& request, const ArchiveFile& archive, const ExtractPlan& plan,
                  StreamedMembers& streamer, const std::string& name, ProgressBar& bar, uint64_t* done) {
  const std::string place = shown(request.path);
  const int64_t index = archive.findIndex(name.c_str());
  if (index < 0) return tell(badInput(place + ": no member named \"" + MemberName::printable(name) + "\""));
  const FileChunk* member = archive.members()[static_cast<size_t>(index)];
  std::string fileName = plan.everything ? member->name() : name;
  std::string reason;
  if (!MemberName::isSafe(fileName.c_str(), &reason)) {
    return tell(badInput(place + ": member \"" + MemberName::printable(fileName) + "\" refused: " + reason));
  }
  int status = kExitOk;
  int32_t size = 0;
  const uint8_t* bytes = member->contents(&size);
  // The bytes written while the archive loaded, for a member whose contents have been given back since.
  const bool streamed = streamer.holds(member, request.toStandardOutput ? "-" : (request.folder / fileName).string());
  // A damaged member is never written under its own name: the installer would not install it either.
  const bool damaged = ChecksumChunk::isDamaged(archive.verdict(static_cast<size_t>(index)));
  if (damaged) {
    const bool writePartial = request.partial && (bytes != nullptr || streamed);
    status = tell(badInput(place + ": member \"" + MemberName::printable(member->name()) + "\": " +
                           archive.damage(static_cast<size_t>(index)) + "; " +
                           (writePartial      ? "what arrived is written as " + MemberName::printable(fileName) +
                                                   ".partial"
                            : request.partial ? "nothing to write"
                                              : "not extracted (--partial writes what arrived)")));
    if (!writePartial) return status;
    fileName += ".partial";
  } else if (bytes == nullptr && !streamed) {
    return tell(badInput(place + ": member \"" + MemberName::printable(member->name()) +
                         "\" has no contents (not enough memory to read it)"));
  }
  std::string target = request.toStandardOutput ? "-" : (request.folder / fileName).string();
  std::error_code error;
  if (!request.force && !request.toStandardOutput &&
      std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    return tell(badInput(shownOutput(target) + ": exists; not replaced (--force replaces it)"));
  }
  std::string problem;
  bool written;
  if (bytes != nullptr && (damaged || !streamed)) {
    written = writeMember(target, bytes, size, &problem);
  } else if (damaged || request.toStandardOutput) {
    written = writeMemberWith(target, [&](std::FILE* out) { return streamer.copyKept(member, out); }, &problem);
  } else {
    written = streamer.commit(member, target, &problem) == StreamedMembers::Result::Committed;
  }
  if (!written) return tell(badInput(problem));
  *done += static_cast<uint64_t>(size);
  bar.update(*done);
  return status;
}

// Writes every planned member, with the progress bar; returns the status.
int runExtract(const ExtractRequest& request, const ArchiveFile& archive, const ExtractPlan& plan,
               StreamedMembers& streamer) {
  warnOfTwins(archive, plan.wanted, shown(request.path));
  ProgressBar bar("extracting", plan.totalBytes, !request.quiet);
  int status = kExitOk;
  uint64_t done = 0;
  for (const std::string& name : plan.wanted) {
    status = worse(status, extractMember(request, archive, plan, streamer, name, bar, &done));
  }
  return status;
}

// Loads the archive, writing the members `streamer` wants as they arrive; false when nothing is to be extracted
// (not an archive, or damaged without --partial: the folders made for it are taken away again). Sets the status.
bool loadForExtract(const ExtractRequest& request, ArchiveFile& archive, StreamedMembers& streamer, int* status) {
#if defined(__GLIBC__)
  // The archive's blocks, given back as they are read, go back to the system at once rather than staying in the
  // heap beside the members that are read out of them.
  mallopt(M_MMAP_THRESHOLD, ArchiveFile::kPipeBlockBytes);
#endif
  ArchiveFile::Outcome outcome;
  *status = loadArchive(archive, request.path, !request.quiet, &outcome, &streamer);
  const bool damagedOnly = outcome == ArchiveFile::Outcome::Damaged && !request.partial;
  if (damagedOnly) tell(note("nothing extracted; --partial writes the members read before the damage"));
  if (outcome != ArchiveFile::Outcome::NotArchive && !damagedOnly) return true;
  streamer.undoFolders();
  return false;
}

int extract(int argc, char** argv) {
  ExtractRequest request;
  Failure failure = parseExtractOptions(argc, argv, &request);
  if (request.help) {
    std::fputs(kExtractHelp, stdout);
    return kExitOk;
  }
  if (failure) return tell(failure);
  // Members keep their contents until written; those a multi-stream carries take them as its blocks arrive.
  ChunkTypeRegistry::registerFactory(Tags::File, &ExtractedMember::create);
  StreamedMembers streamer(request.folder, request.force);
  streamWanted(request, &streamer);
  ArchiveFile archive;
  int status = kExitOk;
  if (!loadForExtract(request, archive, streamer, &status)) return status;
  failure = makeFolder(request);
  if (failure) return tell(failure);
  ExtractPlan plan;
  status = worse(status, planExtract(request, archive, &plan));
  return worse(status, runExtract(request, archive, plan, streamer));
}

// What the command line asks of verify.
struct VerifyRequest {
  std::string path;
  bool quiet = false;
  bool help = false;
};

Failure parseVerifyOptions(int argc, char** argv, VerifyRequest* request) {
  ArgumentWalk walk(argc, argv);
  const char* arg = nullptr;
  while (walk.nextOption(&arg)) {
    if (isHelp(arg)) {
      request->help = true;
      return Failure();
    } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      request->quiet = true;
    } else {
      return usageError("unknown option '" + shown(arg) + "'", "verify");
    }
  }
  if (walk.operands().size() != 1) return usageError("verify takes one ARCHIVE", "verify");
  request->path = walk.operands()[0];
  return Failure();
}

// Tells every damaged member, every member the checksum record lists but the archive lacks, a broken seal, a
// damaged record and how many members are damaged; returns the status they give (kExitOk when there are none).
int tellVerifyDamage(const ArchiveFile& archive, const std::string& place) {
  int status = kExitOk;
  size_t damaged = 0;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    if (!ChecksumChunk::isDamaged(archive.verdict(i))) continue;
    ++damaged;
    tell(badInput(place + ": member \"" + MemberName::printable(archive.members()[i]->name()) + "\": " +
                  archive.damage(i)));
  }
  for (const ChecksumChunk::Entry* entry : archive.missingMembers()) {
    ++damaged;
    tell(missingMember(place, entry));
  }
  if (archive.sealBroken()) status = tell(sealBroken(place));
  const ChecksumChunk* record = archive.checksums();
  if (record != nullptr && !record->intact()) status = tell(badInput(place + ": the checksum record is damaged"));
  if (damaged > 0) {
    status = tell(badInput(place + ": " + MemberName::count(static_cast<int64_t>(damaged), "damaged member")));
  }
  return status;
}

int verify(int argc, char** argv) {
  VerifyRequest request;
  Failure failure = parseVerifyOptions(argc, argv, &request);
  if (request.help) {
    std::fputs(kVerifyHelp, stdout);
    return kExitOk;
  }
  if (failure) return tell(failure);
  // Members are read only to be checked: from here on the registry makes members that sum their bytes as they
  // pass instead of keeping them, their packed bodies decoded on the runner's workers (its latest factory for a tag
  // wins; without memory for it members keep theirs).
  ChunkTypeRegistry::registerFactory(Tags::File, &CheckedMember::create);
  ArchiveFile archive;
  ArchiveFile::Outcome outcome;
  const int loaded = loadArchive(archive, request.path, !request.quiet, &outcome);
  if (outcome == ArchiveFile::Outcome::NotArchive) return loaded;
  const std::string place = shown(request.path);
  const int status = worse(loaded, tellVerifyDamage(archive, place));
  if (status != kExitOk) return status;

  uint64_t bytes = 0;
  for (const FileChunk* member : archive.members()) bytes += static_cast<uint64_t>(member->heldSize());
  // With an intact record every member is listed (an unlisted one is damaged), so ok means every one matches.
  const char* checked = archive.checksums() == nullptr
                            ? "; no checksum record: damage inside packed bodies cannot be seen"
                            : ", every member matches its checksum";
  std::printf("%s: ok, %s, %s%s%s\n", place.c_str(),
              MemberName::count(static_cast<int64_t>(archive.members().size()), "member").c_str(),
              MemberName::count(static_cast<int64_t>(bytes), "byte").c_str(),
              archive.embedded() ? " (embedded archive)" : "", checked);
  return kExitOk;
}

// Listings and extracted members that could not all be written are a failure, whatever the command made of them.
int finishStandardOutput(int status) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = errno;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  return worse(status, tell(badInput("standard output: cannot write (" + systemReason(error) + ")")));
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
    return finishStandardOutput(kExitOk);
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("instpack %s (reads archive versions 0100 to 0300, writes 0300)\n", kToolVersion);
    return finishStandardOutput(kExitOk);
  }
  // Reading a large archive, the body's descrambling keys are made on a thread beside the reader; create's
  // encoders take the threads its --threads names.
  DefaultRunner runner(ThreadJobRunner::processors(kDefaultThreadCap));
  int status;
  if (std::strcmp(command, "create") == 0) {
    status = create(argc - 2, argv + 2);
  } else if (std::strcmp(command, "list") == 0) {
    status = list(argc - 2, argv + 2);
  } else if (std::strcmp(command, "extract") == 0) {
    status = extract(argc - 2, argv + 2);
  } else if (std::strcmp(command, "verify") == 0) {
    status = verify(argc - 2, argv + 2);
  } else {
    return usage(("unknown command '" + shown(command) + "'").c_str(), nullptr);
  }
  return finishStandardOutput(status);
}
