// The archive tool run as a program, in a fresh folder per test: where create and extract may write (new files,
// replaced files with their permissions, symbolic links, devices, standard output, missing and read-only folders,
// files beside the target that look like temporaries), which member names each command accepts and how it shows
// them, and the exit status and message of each command's kinds of failure.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
#include "streams/packed_file.h"
#include "tests/support/record_archive.h"
#include "tests/support/temp_folder_test.h"
#include "tests/support/test_pe_image.h"
#include "tools/member_name.h"

namespace {

// The outcome of one run of the tool. The status stays -1 when the fork failed or the child died
// of a signal, so it can't be mistaken for an exit status of 0, 1 or 2.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary mode, so line ends and control bytes arrive unchanged. A file that can't be
// opened gives "", the same as an empty one; a test that must tell the two apart also asks exists
// or entries.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are on their way to the file before a following run starts the tool.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Follows links, unlike exists and isKind, and keeps the permission bits together with
// set-user-ID, set-group-ID and sticky. Returns 0 when the path can't be examined.
unsigned modeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

// Lists hidden names too, which is what lets the tests notice a temporary left behind. A folder
// that is missing or can't be opened gives the empty set, just as an empty folder does.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

// An archive of stored members, written by the library itself: names the tool refuses to write are possible here.
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  ChunkDocument document;
  for (const auto& [name, contents] : members) {
    FileChunk* member = new FileChunk;
    // An empty name is passed on as null; the nameless-member case of the exit status table
    // depends on this.
    member->setName(name.empty() ? nullptr : name.c_str());
    member->setContents(reinterpret_cast<const uint8_t*>(contents.data()), static_cast<int32_t>(contents.size()));
    member->setPacking(0);
    document.appendChildren(member);
  }
  // A fatal assertion needs a function returning void, and it leaves this helper alone: the
  // calling test goes on after the failure is recorded.
  ASSERT_TRUE(document.saveToFile(path.c_str(), ChunkDocument::SaveOptions(), PackedFile::kDefaultSeed));
}

// The first character of the resource type's name in test_pe::makeImage's images.
constexpr size_t kPeResourceTypeName = test_pe::kSectionFileOffset + 0x62;

// The contents of in.txt, the input of every test.
constexpr const char* kInputText = "the member's bytes\n";

// Shared by the plain tests and the parameterized classes below. Each test works in the folder
// `work` supplied by the base class and starts the tool through run, so relative names on a
// command line mean names in that folder.
class InstpackTest : public testsupport::TempFolderTest<> {
 protected:
  InstpackTest() : TempFolderTest("instpack-test") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    // A fatal failure in the base class returns to here rather than ending the test, so it has to
    // be checked before anything is written to the folder.
    if (HasFatalFailure()) return;
    // Child processes inherit this mask, which makes the modes the tests expect independent of the
    // user's shell: a file requested with 0666 ends up as 0666 & ~022 = 0644.
    umask(022);
    writeText(work + "/in.txt", kContents);
  }

  // Runs instpack in the work folder; standard output goes to `stdoutPath` when given (else it is captured).
  Result run(const std::vector<std::string>& args, const std::string& stdoutPath = "",
             const std::string& stdinPath = "") {
    // The capture files lie in the work folder under hidden names while the tool runs. They are
    // removed before run returns, so tests that compare entries(work) with an exact set don't see
    // them.
    std::string outPath = stdoutPath.empty() ? work + "/.stdout" : stdoutPath;
    std::string errPath = work + "/.stderr";
    pid_t child = fork();
    if (child == 0) {
      // A command that blocks (on a FIFO nobody reads) ends with the alarm's signal instead of hanging the test.
      alarm(60);
      // From here to execv the child leaves through _exit, so it doesn't run the test program's
      // exit handlers or flush its copied buffers. Status 126 means the setup failed and 127 that
      // the program couldn't be started; no test expects either, so both show up as mismatches.
      if (chdir(work.c_str()) != 0) _exit(126);
      // Opened after chdir, so a relative path would count from the work folder. O_NOCTTY matters
      // in the terminal case, where opening the terminal must not make it the child's controlling
      // terminal.
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Without an input file the command sees an immediate end of input and can't wait for
      // someone to type at the terminal the tests were started from.
      int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
      if (out < 0 || err < 0 || in < 0) _exit(126);
      dup2(out, 1);
      dup2(err, 2);
      dup2(in, 0);
      // The pointers borrow the strings in args, which the child's copy of memory keeps alive
      // until execv. The list must end with a null pointer, and its first entry is the program's
      // own path.
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(TORVIX_INSTPACK));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TORVIX_INSTPACK, argv.data());
      _exit(127);
    }
    Result result;
    int status = 0;
    // waitpid returns once the tool has ended, so the capture files are complete when they are
    // read below. Death by a signal, the alarm's included, fails WIFEXITED and leaves the status
    // at -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // With a caller's own path, `out` stays empty and the path is left in place: it may be a
    // device or a terminal, which must be neither read nor removed here.
    if (stdoutPath.empty()) result.out = readText(outPath);
    result.err = readText(errPath);
    std::remove(errPath.c_str());
    if (stdoutPath.empty()) std::remove(outPath.c_str());
    return result;
  }

  // An archive holding in.txt as member "m.txt", made by the tool.
  std::string archive() {
    std::string path = work + "/m.arc";
    // Built on the first call within a test and reused by later ones. The tool gets the relative
    // name because run changes into the work folder, while callers get the full path.
    if (!exists(path)) {
      Result made = run({"create", "-q", "-o", "m.arc", "in.txt=m.txt"});
      EXPECT_EQ(made.status, 0) << made.err;
    }
    return path;
  }

  // The same 19 bytes as kInputText. The expected sizes "19\t..." and "19 bytes" further down
  // follow from this length and change with it.
  static constexpr const char* kContents = kInputText;
};

// ---------------------------------------------------------------------------------------------- output targets

// Where create's archive (-o TARGET) and an extracted member (DIR/m.txt with --force, or DIR "-") go: one row per
// kind of target, with what each command must do there. create follows the user's own name (a link to a file or a
// device, a FIFO, a descriptor name); a member's name inside DIR is only ever a regular file, whatever was there.
enum class Command { Create, Extract };

// What a command must do with one kind of target. A default Outcome has an empty `check`, and the
// test takes that in the extract column as "use the create outcome".
struct Outcome {
  // With 0 the test also demands empty standard error. With 1 the message must name the target as
  // well as contain `message`; with 2 containing `message` is enough.
  int status;
  const char* message;  // a part of the message on failure
  // Checks the folder afterwards, given the target's path and the bytes the command meant to write there.
  std::function<void(const std::string& work, const std::string& target, const std::string& bytes)> check;
};

// One row of the target table. `prepare` runs once the folder out and the archive m.arc exist but
// before the command does, and the matching Outcome judges the result.
struct TargetCase {
  const char* label;
  // Prepares the work folder for a target of this kind and returns the target as the command line names it
  // (create: the archive; extract: DIR/m.txt, whose DIR is given as the extraction folder, or "-").
  std::function<std::string(const std::string& work, Command command)> prepare;
  Outcome create;
  Outcome extract;
  bool onTerminal = false;  // standard output is a terminal
};

// Asks the system instead of looking at the mode bits, because root may write into a folder whose
// mode is 0555.
bool folderWritableDespiteMode(const std::string& folder) { return access(folder.c_str(), W_OK) == 0; }

// Differs from the contents of in.txt, so finding it afterwards shows that a file was left alone.
const std::string kOld = "old contents\n";

// Looks at the name itself: a link to a regular file is S_IFLNK here, not S_IFREG. That is how the
// checks tell a link written through from a link replaced by a file.
bool isKind(const std::string& path, mode_t kind) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// The member's name in DIR holds a regular file with the bytes, whatever was there before.
void aRegularFileWithTheBytes(const std::string& work, const std::string& target, const std::string& bytes) {
  // The target is relative to the work folder. The read alone would succeed through a link as
  // well, so the kind is checked first; the exact listing then rules out a temporary left beside
  // the member.
  EXPECT_TRUE(isKind(work + "/" + target, S_IFREG)) << target << " is not a regular file";
  EXPECT_EQ(readText(work + "/" + target), bytes);
  EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
}

// out/m.txt is a symbolic link to a device: create writes the device, which stays a device; extract replaces the
// link with a file.
TargetCase linkToDeviceCase(const char* label, std::string device, const Outcome& create) {
  // The prepare function is stored in the table and runs long after this call has returned, so it
  // holds its own copy of the device path. The label is kept as a bare pointer and must outlive
  // the table, as the string literals passed here do.
  return {label,
          [device](const std::string& work, Command) {
            EXPECT_EQ(symlink(device.c_str(), (work + "/out/m.txt").c_str()), 0);
            return std::string("out/m.txt");
          },
          create, {0, "", aRegularFileWithTheBytes}};
}

// Checks both ends of the link. Renaming a finished file over the device path would leave a
// regular file where the device was, and renaming over the link would leave one in out; the two
// messages tell these apart.
void deviceStays(const std::string& device, const std::string& work) {
  EXPECT_TRUE(isKind(device, S_IFCHR)) << device << " was replaced";
  EXPECT_TRUE(isKind(work + "/out/m.txt", S_IFLNK)) << "the link was replaced";
  EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
}

// The reader of the FIFO case: a child that copies what arrives to fifo.bin (ended by an alarm if nothing does).
pid_t fifoReader = -1;

// The terminal of the terminal case: its controlling side, whose other side is the command's standard output.
int terminalMaster = -1;

// Collects what the command wrote to the terminal. It runs after the command has ended, so the
// output is already waiting, and a silence of 100 ms counts as the end.
std::string drainTerminal() {
  std::string got;
  char piece[4096];
  for (;;) {
    pollfd ready = {terminalMaster, POLLIN, 0};
    // Without this bounded wait, a read with nothing to deliver could block the test. If the other
    // side has been closed, poll returns at once and the read below ends the loop.
    if (poll(&ready, 1, 100) <= 0) break;
    ssize_t n = read(terminalMaster, piece, sizeof piece);
    if (n <= 0) break;
    got.append(piece, static_cast<size_t>(n));
  }
  return got;
}

std::vector<TargetCase> makeTargetCases();

// Builds the table on first use and keeps it. Registration, test names and test bodies all refer
// to a row by its index, so they have to share this one list and its order.
const std::vector<TargetCase>& targetCases() {
  static const std::vector<TargetCase> cases = makeTargetCases();
  return cases;
}

std::vector<TargetCase> makeTargetCases() {
  auto newFile = [](const std::string& work, const std::string& target, const std::string& bytes) {
    EXPECT_EQ(readText(work + "/" + target), bytes);
    // 0644 is what an ordinary new file gets under the mask of 022. A temporary made with private
    // permissions, such as 0600, and renamed without adjusting them would be caught here.
    EXPECT_EQ(modeOf(work + "/" + target), 0644u);
    EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
  };
  // The old file had mode 0640, chosen to differ from the 0644 of a new one, so the check shows
  // whether the replacement took over the old permissions.
  auto replacedKeepingMode = [](const std::string& work, const std::string& target, const std::string& bytes) {
    EXPECT_EQ(readText(work + "/" + target), bytes);
    EXPECT_EQ(modeOf(work + "/" + target), 0640u);
    EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
  };
  // The test passes stdout.bin to run as standard output, so the command's bytes are found there;
  // the folder out must stay empty.
  auto onStandardOutput = [](const std::string& work, const std::string&, const std::string& bytes) {
    EXPECT_EQ(readText(work + "/stdout.bin"), bytes);
    EXPECT_EQ(entries(work + "/out"), std::set<std::string>{});
  };
  // For a member whose name in the folder is a link to standard output: the link gives way to a
  // regular file and nothing reaches stdout.bin. That file is empty rather than missing, because
  // run creates it before starting the tool.
  auto linkToStandardOutputReplaced = [](const std::string& work, const std::string& target,
                                         const std::string& bytes) {
    aRegularFileWithTheBytes(work, target, bytes);
    EXPECT_EQ(readText(work + "/stdout.bin"), "");
  };
  // In each row the first outcome belongs to create and the second to extract. Rows whose extract
  // outcome is {} are judged by the create outcome for both commands.
  return {
      {"NewFile", [](const std::string&, Command) { return std::string("out/m.txt"); }, {0, "", newFile},
       {0, "", newFile}},
      {"ExistingFileWithMode640",
       [](const std::string& work, Command) {
         writeText(work + "/out/m.txt", kOld);
         // The mode is set explicitly because the file was just written with the default one, 0644
         // under the mask.
         chmod((work + "/out/m.txt").c_str(), 0640);
         return std::string("out/m.txt");
       },
       {0, "", replacedKeepingMode}, {0, "", replacedKeepingMode}},
      {"SymbolicLinkToAFileOutside",
       [](const std::string& work, Command) {
         mkdir((work + "/elsewhere").c_str(), 0755);
         writeText(work + "/elsewhere/real.txt", kOld);
         chmod((work + "/elsewhere/real.txt").c_str(), 0640);
         // The link's text counts from the folder that holds the link, so "../elsewhere/real.txt"
         // leads from out to work/elsewhere.
         EXPECT_EQ(symlink("../elsewhere/real.txt", (work + "/out/m.txt").c_str()), 0);
         return std::string("out/m.txt");
       },
       {0, "",
        [](const std::string& work, const std::string& target, const std::string& bytes) {
          // create follows the link: the link survives and the file it points to receives the
          // bytes and keeps its mode. Both folders are listed, since a temporary could be left
          // beside either name.
          EXPECT_TRUE(isKind(work + "/" + target, S_IFLNK)) << "the link was replaced by a file";
          EXPECT_EQ(readText(work + "/elsewhere/real.txt"), bytes);
          EXPECT_EQ(modeOf(work + "/elsewhere/real.txt"), 0640u);
          EXPECT_EQ(entries(work + "/elsewhere"), std::set<std::string>{"real.txt"});
          EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
        }},
       {0, "",
        [](const std::string& work, const std::string& target, const std::string& bytes) {
          aRegularFileWithTheBytes(work, target, bytes);
          // extract must not follow the link, or an archive could change a file outside the folder
          // it is extracted into. The outside file therefore has to keep its old contents.
          EXPECT_EQ(readText(work + "/elsewhere/real.txt"), kOld) << "written through the link";
          EXPECT_EQ(entries(work + "/elsewhere"), std::set<std::string>{"real.txt"});
        }}},
      linkToDeviceCase("LinkToDevice", "/dev/null",
                       {0, "", [](const std::string& work, const std::string&, const std::string&) {
                          deviceStays("/dev/null", work);
                        }}),
      linkToDeviceCase("LinkToFullDevice", "/dev/full",
                       {1, "No space left on device", [](const std::string& work, const std::string&,
                                                          const std::string&) { deviceStays("/dev/full", work); }}),
      {"Fifo",
       [](const std::string& work, Command command) {
         EXPECT_EQ(mkfifo((work + "/out/m.txt").c_str(), 0644), 0);
         // Opening a FIFO for writing waits for a reader, so create is given one. extract gets
         // none: if it opened the FIFO instead of replacing it, it would block until run's alarm
         // ended it.
         if (command == Command::Create) {
           // The child's id goes into the file-level variable because the check, a separate
           // function run after the command, has to wait for this process.
           fifoReader = fork();
           if (fifoReader == 0) {
             // If no writer ever comes, the open below blocks; the alarm then ends the reader by a
             // signal, which the check reports as "the reader got no end".
             alarm(20);
             int in = open((work + "/out/m.txt").c_str(), O_RDONLY);
             int out = open((work + "/fifo.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             char piece[4096];
             ssize_t n;
             // read returns 0 once the last writer has closed the FIFO, so leaving the loop
             // normally means the whole stream was received.
             while (in >= 0 && out >= 0 && (n = read(in, piece, sizeof piece)) > 0) {
               if (write(out, piece, static_cast<size_t>(n)) != n) _exit(1);
             }
             _exit(0);
           }
         }
         return std::string("out/m.txt");
       },
       {0, "",
        [](const std::string& work, const std::string& target, const std::string& bytes) {
          int status = 0;
          // The reader may still be copying when the tool has ended; fifo.bin is complete only
          // after this wait.
          ASSERT_EQ(waitpid(fifoReader, &status, 0), fifoReader);
          EXPECT_TRUE(WIFEXITED(status)) << "the reader got no end";
          EXPECT_EQ(readText(work + "/fifo.bin"), bytes) << "the reader got the whole archive";
          EXPECT_TRUE(isKind(work + "/" + target, S_IFIFO));
        }},
       {0, "", aRegularFileWithTheBytes}},
      {"DevStdout",
       [](const std::string& work, Command command) {
         // create is given the descriptor's name directly. For extract the same name becomes the
         // target of a link inside out, since a member can't have that path as its own name.
         if (command == Command::Create) return std::string("/dev/stdout");
         EXPECT_EQ(symlink("/dev/stdout", (work + "/out/m.txt").c_str()), 0);
         return std::string("out/m.txt");
       },
       {0, "", onStandardOutput}, {0, "", linkToStandardOutputReplaced}},
      {"DevFd1",
       [](const std::string& work, Command command) {
         if (command == Command::Create) return std::string("/dev/fd/1");
         EXPECT_EQ(symlink("/dev/fd/1", (work + "/out/m.txt").c_str()), 0);
         return std::string("out/m.txt");
       },
       {0, "", onStandardOutput}, {0, "", linkToStandardOutputReplaced}},
      {"StandardOutput", [](const std::string&, Command) { return std::string("-"); }, {0, "", onStandardOutput},
       {0, "", onStandardOutput}},
      // create: out/m.txt is a link to the input; extract: out/m.txt is another name (a hard link) of the archive.
      {"SameFileAsInput",
       [](const std::string& work, Command command) {
         // create would pack in.txt into an archive that, through the link, is in.txt itself, so
         // it has to refuse before writing. extract meets the archive it is reading under a second
         // name, which it may replace but not write into.
         if (command == Command::Create) {
           EXPECT_EQ(symlink("../in.txt", (work + "/out/m.txt").c_str()), 0);
         } else {
           EXPECT_EQ(link((work + "/m.arc").c_str(), (work + "/out/m.txt").c_str()), 0);
         }
         return std::string("out/m.txt");
       },
       {1, "in.txt: is the output archive; not packed",
        [](const std::string& work, const std::string& target, const std::string&) {
          EXPECT_EQ(readText(work + "/in.txt"), kInputText);
          EXPECT_TRUE(isKind(work + "/" + target, S_IFLNK));
          EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
        }},
       {0, "",
        [](const std::string& work, const std::string& target, const std::string& bytes) {
          aRegularFileWithTheBytes(work, target, bytes);
          // Both names share one file until the member's is replaced. Writing into the existing
          // file would have overwritten the archive's own bytes, and its signature would be gone.
          EXPECT_NE(readText(work + "/m.arc").find("INST0300"), std::string::npos) << "the archive was changed";
        }}},
      {"Terminal", [](const std::string&, Command) { return std::string("-"); },
       {2, "is a terminal",
        [](const std::string& work, const std::string&, const std::string&) {
          // Nothing may reach the terminal, not even the beginning of an archive; drainTerminal
          // returns "" after its short wait.
          EXPECT_EQ(drainTerminal(), "");
          EXPECT_EQ(entries(work + "/out"), std::set<std::string>{});
        }},
       // A member's own bytes may go to a terminal, as unzip -p and tar -xO write them.
       {0, "",
        [](const std::string& work, const std::string&, const std::string& bytes) {
          std::string shown = drainTerminal();
          // The last byte is left out of the search because a terminal usually turns "\n" into
          // "\r\n". With in.txt's 19 bytes, the 18 of "the member's bytes" are looked for.
          EXPECT_NE(shown.find(bytes.substr(0, bytes.size() - 1)), std::string::npos) << shown;
          EXPECT_EQ(entries(work + "/out"), std::set<std::string>{});
        }},
       true},
      {"StaleTemporaryBeside",
       [](const std::string& work, Command) {
         writeText(work + "/out/m.txt", kOld);
         // Two names that resemble temporaries the tool might use, each with contents of its own.
         // They belong to someone else as far as the command can know, so it may neither reuse nor
         // delete them.
         writeText(work + "/out/m.txt.instpack-tmp", "stale one\n");
         writeText(work + "/out/.m.txt.instpack-AAAAAA", "stale two\n");
         return std::string("out/m.txt");
       },
       {0, "", [](const std::string& work, const std::string& target, const std::string& bytes) {
          EXPECT_EQ(readText(work + "/" + target), bytes);
          EXPECT_EQ(readText(work + "/out/m.txt.instpack-tmp"), "stale one\n");
          EXPECT_EQ(readText(work + "/out/.m.txt.instpack-AAAAAA"), "stale two\n");
          EXPECT_EQ(entries(work + "/out"),
                    (std::set<std::string>{"m.txt", "m.txt.instpack-tmp", ".m.txt.instpack-AAAAAA"}));
        }},
       {}},
      {"ReadOnlyFolder",
       [](const std::string& work, Command) {
         writeText(work + "/out/m.txt", kOld);
         // Mode 0555 forbids adding or renaming entries in the folder, though the file inside
         // would still allow writing. The expected refusal leaves the old file as it was.
         chmod((work + "/out").c_str(), 0555);
         return std::string("out/m.txt");
       },
       {1, "Permission denied", [](const std::string& work, const std::string& target, const std::string&) {
          EXPECT_EQ(readText(work + "/" + target), kOld);
          EXPECT_EQ(entries(work + "/out"), std::set<std::string>{"m.txt"});
        }},
       {}},
  };
}

// The parameter is a row's index in targetCases paired with the command to try on it.
class OutputTargetTest : public InstpackTest, public testing::WithParamInterface<std::tuple<int, Command>> {};

TEST_P(OutputTargetTest, WritesWithoutLosingAnything) {
  const TargetCase& c = targetCases()[static_cast<size_t>(std::get<0>(GetParam()))];
  Command command = std::get<1>(GetParam());
  // Rows without an extract outcome hold for both commands alike.
  const Outcome& expected = command == Command::Create || c.extract.check == nullptr ? c.create : c.extract;
  // Must come before prepare: the row that hard-links the archive into out needs m.arc to exist
  // already.
  std::string source = archive();
  // For extract the expected bytes are the member's contents. For create they are known only after
  // the reference run below.
  std::string bytes = command == Command::Create ? "" : kContents;
  ASSERT_EQ(mkdir((work + "/out").c_str(), 0755), 0);
  std::string target = c.prepare(work, command);
  // The row has to be prepared first, since the question is whether this user can write into the
  // folder after its mode was lowered.
  if (std::string(c.label) == "ReadOnlyFolder" && folderWritableDespiteMode(work + "/out")) {
    GTEST_SKIP() << "running with the right to write into read-only folders (root): the refusal cannot be seen";
  }

  std::string stdoutPath = work + "/stdout.bin";
  if (c.onTerminal) {
    // grantpt and unlockpt have to succeed before the other side can be opened by name. The
    // controlling side stays open in the test so that the output can be read after the command has
    // ended.
    terminalMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminalMaster < 0 || grantpt(terminalMaster) != 0 || unlockpt(terminalMaster) != 0) {
      GTEST_SKIP() << "no terminal to be had here";
    }
    // ptsname returns a pointer to a buffer that a later call may overwrite; the assignment copies
    // the text at once.
    stdoutPath = ptsname(terminalMaster);
  }
  Result result;
  if (command == Command::Create) {
    // The archive the same command writes to a plain new file is the one expected everywhere.
    Result reference = run({"create", "-q", "-o", "reference.arc", "in.txt=m.txt"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // The comparison relies on the tool writing identical bytes for the same input and member
    // name, whatever the target is.
    bytes = readText(work + "/reference.arc");
    std::remove((work + "/reference.arc").c_str());
    result = run({"create", "-q", "-o", target, "in.txt=m.txt"}, stdoutPath);
  } else {
    // For "out/m.txt" this gives "out", since extract takes a folder and finds the member's file
    // name by itself. "-" is passed on unchanged.
    std::string folder = target == "-" ? "-" : target.substr(0, target.rfind('/'));
    // --force is needed because most rows already have something under the member's name, and
    // without it an existing file is not replaced.
    result = run({"extract", "-q", "--force", source, folder, "m.txt"}, stdoutPath);
  }
  EXPECT_EQ(result.status, expected.status) << result.err;
  if (expected.status == 0) {
    // Success has to be silent, so a stray warning fails the row just as an error would.
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(expected.message), std::string::npos) << result.err;
    // A refusal with status 2, as for a terminal, isn't about a particular file, so only status 1
    // has to name the target. For "-" the message says "standard output".
    if (expected.status == 1) {
      EXPECT_NE(result.err.find(target == "-" ? "standard output" : target), std::string::npos)
          << "the message names the file: " << result.err;
    }
  }
  // Has to run while terminalMaster is still open, because the terminal row's checks read from it.
  expected.check(work, target, bytes);
  if (terminalMaster >= 0) close(terminalMaster);
  // The variable outlives the test. Left as it was, it would make the next test in this process
  // close a descriptor number that may by then belong to something else.
  terminalMaster = -1;
}

// Pairs each row with both commands. The names are built from the label, for example Fifo_Create
// and Fifo_Extract, and must stay unique and free of characters other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetTest,
                         testing::Combine(testing::Range(0, static_cast<int>(targetCases().size())),
                                          testing::Values(Command::Create, Command::Extract)),
                         [](const testing::TestParamInfo<std::tuple<int, Command>>& info) {
                           return std::string(targetCases()[static_cast<size_t>(std::get<0>(info.param))].label) +
                                  (std::get<1>(info.param) == Command::Create ? "_Create" : "_Extract");
                         });

// create doesn't make folders. The message has to give the target, the folder and the system's
// reason, and no folder may appear as a side effect.
TEST_F(InstpackTest, CreateIntoAMissingFolderNamesTheFolderAndLeavesNothing) {
  Result result = run({"create", "-q", "-o", "nowhere/x.arc", "in.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("nowhere/x.arc: cannot write into the folder nowhere (No such file or directory)"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(exists(work + "/nowhere"));
}

// Neither new nor new/folder exists beforehand, so extract has to make both levels.
TEST_F(InstpackTest, ExtractMakesAMissingFolder) {
  std::string source = archive();
  Result result = run({"extract", "-q", source, "new/folder"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readText(work + "/new/folder/m.txt"), kContents);
}

// The first input is readable and the second is missing, so the command fails with good input
// already named. The old archive must survive, and the exact listing shows that no temporary
// remains.
TEST_F(InstpackTest, AFailedCreateKeepsTheOldArchive) {
  writeText(work + "/old.arc", kOld);
  Result result = run({"create", "-q", "-o", "old.arc", "in.txt", "missing.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readText(work + "/old.arc"), kOld);
  EXPECT_EQ(entries(work), (std::set<std::string>{"in.txt", "old.arc"}));
}

// ---------------------------------------------------------------------------------------------- member names

struct NameCase {
  const char* label;
  std::string name;
  // True when create and extract both accept the name. list shows the member either way.
  bool safe;
  // Refusal messages quote the name in this same form, so both uses are checked against one
  // spelling.
  std::string listed;  // how list shows it
};

std::vector<NameCase> makeNameCases();

// Kept for the whole run, so name() can hand out references into the table.
const std::vector<NameCase>& nameCases() {
  static const std::vector<NameCase> cases = makeNameCases();
  return cases;
}

// Expected names follow the escaping of list: a backslash is doubled, and control bytes appear as
// a short escape or three octal digits. Thus byte 0x1B becomes \033, 0x7F becomes \177 and 0x9B
// becomes \233, while 0xE9 is shown as it is.
std::vector<NameCase> makeNameCases() {
  // A name of 255 bytes is accepted and one of 300 refused. Escaping and refusal are separate
  // matters: the C1Control row is shown escaped yet accepted. Its literal is written in two pieces
  // because a hexadecimal escape takes every hex digit that follows, so the "31" would otherwise
  // be swallowed.
  return {
      {"Plain", "viewer.txt", true, "viewer.txt"},
      {"Blank", "a b.txt", true, "a b.txt"},
      {"Latin1", "caf\xE9.txt", true, "caf\xE9.txt"},
      {"Utf8", "caf\xC3\xA9.txt", true, "caf\xC3\xA9.txt"},
      {"Longest", std::string(255, 'n'), true, std::string(255, 'n')},
      {"TooLong", std::string(300, 'n'), false, std::string(300, 'n')},
      {"ParentFolder", "../evil", false, "../evil"},
      {"Absolute", "/tmp/evil", false, "/tmp/evil"},
      {"DriveLetter", "C:\\x", false, "C:\\\\x"},
      {"Backslash", "sub\\x", false, "sub\\\\x"},
      {"Device", "CON", false, "CON"},
      {"DeviceWithExtension", "nul.txt", false, "nul.txt"},
      {"Escape", "a\x1b[31mred", false, "a\\033[31mred"},
      {"NewLine", "line\nbreak", false, "line\\nbreak"},
      {"Tab", "tab\tname", false, "tab\\tname"},
      {"Delete", "del\x7f", false, "del\\177"},
      {"C1Control",
       "csi\x9b"
       "31m",
       true, "csi\\23331m"},
      {"TrailingDot", "trailing.", false, "trailing."},
      {"DotDot", "..", false, ".."},
      {"Equals", "a=b.txt", true, "a=b.txt"},
      {"EndsInEquals", "a=", true, "a="},
  };
}

class MemberNameCommandTest : public InstpackTest, public testing::WithParamInterface<int> {
 protected:
  const NameCase& name() const { return nameCases()[static_cast<size_t>(GetParam())]; }
};

// --name NAME FILE gives any name, so create accepts exactly what extract accepts.
TEST_P(MemberNameCommandTest, CreateRefusesWhatExtractRefuses) {
  // The name goes through --name because the FILE=NAME form splits at the last '=', which would
  // take names such as "a=b.txt" apart.
  Result result = run({"create", "-q", "-o", "n.arc", "--name", name().name, "in.txt"});
  if (name().safe) {
    EXPECT_EQ(result.status, 0) << result.err;
    // 19 is the size of in.txt. Here list serves to confirm that the name went into the archive
    // unchanged.
    EXPECT_EQ(run({"list", "n.arc"}).out, "19\t" + name().listed + "\n");
  } else {
    EXPECT_EQ(result.status, 1);
    std::string reason;
    // Called for the reason it fills in, so the expected wording comes from the same rule the
    // library applies rather than from a copy in the table. The refusal itself is established by
    // the exit status.
    MemberName::isSafe(name().name.c_str(), &reason);
    EXPECT_NE(result.err.find("\"" + name().listed + "\" refused: " + reason), std::string::npos) << result.err;
    EXPECT_FALSE(exists(work + "/n.arc"));
  }
}

TEST_P(MemberNameCommandTest, ExtractWritesOnlyPlainNamesInsideItsFolder) {
  // Written through the library because create would refuse the unsafe names. The second, plain
  // member shows that one refusal doesn't stop the rest from being extracted.
  writeArchive(work + "/n.arc", {{name().name, "hostile"}, {"good.txt", "good"}});
  ASSERT_EQ(mkdir((work + "/inside").c_str(), 0755), 0);
  // The target lies two levels down, inside/x, so a name such as "../evil" that was followed would
  // land in inside, where the listings below would show it.
  Result result = run({"extract", "-q", "n.arc", "inside/x"});
  std::set<std::string> written = entries(work + "/inside/x");
  if (name().safe) {
    EXPECT_EQ(result.status, 0) << result.err;
    // On disk the name has its raw bytes; escaping applies to what is printed.
    EXPECT_EQ(written, (std::set<std::string>{name().name, "good.txt"}));
  } else {
    // Status 1 although good.txt is written: the run is partly successful and still reports the
    // refusal.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\"" + name().listed + "\" refused"), std::string::npos) << result.err;
    EXPECT_EQ(written, std::set<std::string>{"good.txt"});
    EXPECT_EQ(entries(work + "/inside"), std::set<std::string>{"x"});
    // Lists the work folder as well, so a file that climbed further than one level, or that was
    // written where the command started, is noticed.
    EXPECT_EQ(entries(work), (std::set<std::string>{"in.txt", "n.arc", "inside"}));
  }
}

TEST_P(MemberNameCommandTest, ListShowsTheNameEscaped) {
  writeArchive(work + "/n.arc", {{name().name, "hostile"}});
  Result result = run({"list", "n.arc"});
  // Listing a name writes nothing to disk under it, so names that extract refuses still give
  // status 0 here. The 7 is the length of "hostile".
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "7\t" + name().listed + "\n");
}

INSTANTIATE_TEST_SUITE_P(Names, MemberNameCommandTest, testing::Range(0, static_cast<int>(nameCases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(nameCases()[static_cast<size_t>(info.param)].label);
                         });

// ---------------------------------------------------------------------------------------------- exit statuses

struct FailureCase {
  const char* label;
  std::function<void(const std::string& work)> prepare;
  std::vector<std::string> args;
  const char* stdoutPath;  // "" captures standard output
  int status;
  const char* message;  // a part of standard error ("" for none in particular)
};

std::vector<FailureCase> makeFailureCases();

// One shared list, so that the index a test is registered under means the same row when its body
// runs.
const std::vector<FailureCase>& failureCases() {
  static const std::vector<FailureCase> cases = makeFailureCases();
  return cases;
}

std::vector<FailureCase> makeFailureCases() {
  auto nothing = [](const std::string&) {};
  // Drops the last three bytes of m.arc, so the file still begins like an archive but ends too
  // early. m.arc must exist by then, which the test sees to.
  auto damaged = [](const std::string& work) {
    std::string bytes = readText(work + "/m.arc");
    writeText(work + "/cut.arc", bytes.substr(0, bytes.size() - 3));
  };
  // The member without a name holds one byte, which is where "a member of 1 byte" in the expected
  // message comes from.
  auto nameless = [](const std::string& work) { writeArchive(work + "/nameless.arc", {{"", "x"}, {"a.txt", "a"}}); };
  return {
      {"CreateMissingInput",
       nothing,
       {"create", "-o", "x.arc", "missing.txt"},
       "",
       1,
       "missing.txt: cannot open (No such file or directory)"},
      {"CreateFolderAsInput",
       [](const std::string& work) { mkdir((work + "/sub").c_str(), 0755); },
       {"create", "-o", "x.arc", "sub"},
       "",
       1,
       "sub: is a folder"},
      {"CreateInputTooLarge",
       [](const std::string& work) {
         // Extending the file with ftruncate writes no data, so the row needs hardly any disk
         // space where sparse files are supported. The size is 0x80000000 + 5 = 2147483653 bytes,
         // beyond the 2147483647 that an int32_t length can hold.
         int fd = open((work + "/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
         EXPECT_EQ(ftruncate(fd, 0x80000000LL + 5), 0);
         close(fd);
       },
       {"create", "-o", "x.arc", "huge.bin"},
       "",
       1,
       "huge.bin: 2147483653 bytes, larger than an archive member"},
      {"CreateRefusedName", nothing, {"create", "-o", "x.arc", "in.txt=a/b"}, "", 1, "refused"},
      {"CreateFromStandardInputNeedsAName", nothing, {"create", "-o", "x.arc", "-"}, "", 2, "-=NAME"},
      {"CreateToFullDevice",
       nothing,
       {"create", "-o", "/dev/full", "in.txt"},
       "",
       1,
       "/dev/full: cannot write (No space left on device)"},
      {"CreateToFullStandardOutput",
       nothing,
       {"create", "-q", "-o", "-", "in.txt"},
       "/dev/full",
       1,
       "standard output: cannot write (No space left on device)"},
      {"CreateOptionsEndAtDoubleDash",
       [](const std::string& work) { writeText(work + "/-odd.txt", "odd"); },
       {"create", "-q", "-o", "x.arc", "--", "-odd.txt"},
       "",
       0,
       ""},
      {"CreateUnknownOption", nothing, {"create", "-o", "x.arc", "--frob", "in.txt"}, "", 2, "unknown option"},
      {"ListMissingArchive", nothing, {"list", "missing.arc"}, "", 1, "missing.arc: cannot open"},
      {"ListNotAnArchive", nothing, {"list", "in.txt"}, "", 1, "not an archive"},
      {"ListDamaged", damaged, {"list", "cut.arc"}, "", 1, "cut short or damaged"},
      {"ListToFullStandardOutput",
       nothing,
       {"list", "m.arc"},
       "/dev/full",
       1,
       "standard output: cannot write (No space left on device)"},
      {"ListFromStandardInput", nothing, {"list", "-"}, "", 0, ""},
      {"ListTwoArchives", nothing, {"list", "m.arc", "m.arc"}, "", 2, "one ARCHIVE"},
      {"ExtractMissingMember",
       nothing,
       {"extract", "-q", "m.arc", "out", "other.txt"},
       "",
       1,
       "no member named \"other.txt\""},
      {"ExtractNamelessMember",
       nameless,
       {"extract", "-q", "nameless.arc", "out"},
       "",
       1,
       "a member of 1 byte has no name"},
      {"ExtractOverExistingFile",
       [](const std::string& work) {
         // The existing file, together with the absence of --force in the arguments, is what makes
         // the command fail.
         mkdir((work + "/out").c_str(), 0755);
         writeText(work + "/out/m.txt", "keep");
       },
       {"extract", "-q", "m.arc", "out"},
       "",
       1,
       "exists; not replaced"},
      {"ExtractDamagedWithoutPartial", damaged, {"extract", "-q", "cut.arc", "out"}, "", 1, "nothing extracted"},
      {"ExtractIntoAFile", nothing, {"extract", "-q", "m.arc", "in.txt"}, "", 1, "exists and is not a folder"},
      {"ExtractToFullStandardOutput",
       nothing,
       {"extract", "-q", "m.arc", "-"},
       "/dev/full",
       1,
       "standard output: cannot write (No space left on device)"},
      {"VerifyNotAnArchive", nothing, {"verify", "-q", "in.txt"}, "", 1, "not an archive"},
      {"VerifyToFullStandardOutput",
       nothing,
       {"verify", "-q", "m.arc"},
       "/dev/full",
       1,
       "standard output: cannot write"},
      {"VerifyDamaged", damaged, {"verify", "-q", "cut.arc"}, "", 1, "cut short or damaged"},
      {"HelpToFullStandardOutput", nothing, {"--help"}, "/dev/full", 1, "standard output: cannot write"},
      {"UnknownCommand", nothing, {"frobnicate"}, "", 2, "unknown command"},
  };
}

// The parameter is a row's index in failureCases.
class ExitStatusTest : public InstpackTest, public testing::WithParamInterface<int> {};

TEST_P(ExitStatusTest, TellsEachFailureByStatusAndReason) {
  const FailureCase& c = failureCases()[static_cast<size_t>(GetParam())];
  // Called for its effect: rows name m.arc directly, and the `damaged` preparation reads it.
  archive();
  c.prepare(work);
  // The row that lists from standard input is picked out by its label, so renaming it would leave
  // the command with an empty input. The other rows get /dev/null.
  Result result = run(c.args, c.stdoutPath, std::string(c.label) == "ListFromStandardInput" ? work + "/m.arc" : "");
  EXPECT_EQ(result.status, c.status) << result.err;
  // Rows with an empty message pass here regardless, because searching for "" finds it at position
  // 0.
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  // The create rows that name an archive file use x.arc, so a failure must not leave even an
  // unfinished one. Where the output went to a device or standard output, this holds anyway.
  if (c.status == 1 && c.args[0] == "create") {
    EXPECT_FALSE(exists(work + "/x.arc"));
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, ExitStatusTest, testing::Range(0, static_cast<int>(failureCases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(failureCases()[static_cast<size_t>(info.param)].label);
                         });

TEST_F(InstpackTest, ATerminatedCreateTakesItsTemporaryAlong) {
  // Large enough that packing takes a while: the temporary is seen, and then the program is ended.
  std::string big;
  uint32_t state = 1;
  // Thirty million letters from 'a' to 'p', the same in each run. Unsigned arithmetic wraps by
  // definition, and the top four bits of the state choose the letter: the first state is
  // 1103527590, whose top bits give 4, hence 'e'. The low bits of such a generator repeat after
  // short periods, which would make the text too easy to pack.
  for (int i = 0; i < 30 * 1000 * 1000; ++i) {
    state = state * 1103515245u + 12345u;
    big += static_cast<char>('a' + (state >> 28));
  }
  writeText(work + "/big.txt", big);
  writeText(work + "/old.arc", kOld);
  // run can't be used here because it waits for the command to finish, and this test has to act
  // while it is still working.
  pid_t child = fork();
  if (child == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    // The end marker needs its cast: execl takes a variable argument list, where a plain null
    // constant might not be passed as a pointer.
    execl(TORVIX_INSTPACK, TORVIX_INSTPACK, "create", "-q", "-o", "old.arc", "big.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  bool seen = false;
  // Gives up after 20000 looks with half a millisecond of sleep between them, which is at least
  // ten seconds.
  for (int wait = 0; wait < 20000 && !seen; ++wait) {
    // rfind with position 0 tests for a prefix. The temporary is expected in the target's own
    // folder, hidden and named after the target.
    for (const std::string& name : entries(work)) seen = seen || name.rfind(".old.arc.instpack-", 0) == 0;
    if (!seen) usleep(500);
  }
  // Sent even if no temporary was seen, so that the child is ended and collected before the
  // assertion on `seen` can leave the test.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(seen) << "the temporary never appeared";
  // The signal raced with a command that was just finishing. In that case the old archive may
  // rightly have been replaced, and the checks below wouldn't apply.
  if (WIFEXITED(status)) {
    GTEST_SKIP() << "the archive was finished before the signal arrived";
  }
  // Cleaning up must not turn the termination into an ordinary exit: whoever started the program
  // still has to see that SIGTERM ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(readText(work + "/old.arc"), kOld);
  EXPECT_EQ(entries(work), (std::set<std::string>{"in.txt", "big.txt", "old.arc"}));
}

// Members bound for standard output wait in a scratch file whose name is gone from the temporary folder from the
// start: even a program killed while it copies them out (stuck on a pipe nobody reads) leaves nothing there.
TEST_F(InstpackTest, AKilledExtractToStandardOutputLeavesNoScratchFile) {
  const std::string scratchFolder = work + "/tmp";
  ASSERT_EQ(mkdir(scratchFolder.c_str(), 0755), 0);
  // Far more than a pipe holds, so the copy blocks.
  writeArchive(work + "/big.arc", {{"big.bin", std::string(4 << 20, 'x')}});
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  if (child == 0) {
    // TMPDIR is set in the child, which leaves the environment of the test program and its later
    // tests alone. With a folder of its own, any entry in it must come from this run.
    if (chdir(work.c_str()) != 0 || setenv("TMPDIR", scratchFolder.c_str(), 1) != 0) _exit(126);
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    // After dup2 the child writes through descriptor 1; the original ends are closed so that the
    // tool doesn't inherit extra handles on the pipe.
    close(pipeEnds[1]);
    execl(TORVIX_INSTPACK, TORVIX_INSTPACK, "extract", "-q", "big.arc", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // If the test kept its own write end open, the read below would wait forever should the child
  // end without writing; with it closed, the read returns 0 and the assertion fails.
  close(pipeEnds[1]);
  // The first bytes arrive once the copy has begun.
  char first = 0;
  // Doubles as the synchronization: once a byte has arrived, the copy is under way, and with
  // nobody reading further it stalls as soon as the pipe is full.
  ASSERT_EQ(read(pipeEnds[0], &first, 1), 1);
  EXPECT_EQ(first, 'x');
  // The program holds the scratch file open, though it has no name.
  bool scratchOpen = false;
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  for (const std::string& fd : entries(fds)) {
    char link[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
    // An entry may have been closed since the folder was listed, or may be unreadable; neither
    // says anything about the scratch file.
    if (length <= 0) continue;
    const std::string target(link, static_cast<size_t>(length));
    const bool inFolder = target.rfind(scratchFolder + "/", 0) == 0;
    // Linux appends "(deleted)" to the link text of an open file whose name is gone. Together with
    // the folder prefix, this identifies a scratch file that was made in TMPDIR and already
    // unlinked.
    scratchOpen = scratchOpen || (inFolder && target.find("(deleted)") != std::string::npos);
  }
  // Where /proc offers no descriptor list the question can't be answered, and the check passes.
  EXPECT_TRUE(scratchOpen || !exists("/proc/self/fd")) << "no scratch file in use";
  // Looked at while the program is still alive, which shows that the name was already gone before
  // any ending could have removed it.
  EXPECT_EQ(entries(scratchFolder), std::set<std::string>{});
  // SIGKILL can't be caught, so no handler in the program gets a chance to tidy up.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The read end stays open until the child has been collected. Closed earlier, it would let the
  // blocked write fail, and the program could end for that reason instead of by SIGKILL.
  close(pipeEnds[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(entries(scratchFolder), std::set<std::string>{});
}

TEST_F(InstpackTest, CreateReadsAMemberFromStandardInput) {
  // In "-=piped.txt" the part before '=' stands for standard input and the rest is the member's
  // name, which has to be given since there is no file name to take it from.
  Result result = run({"create", "-q", "-o", "s.arc", "-=piped.txt"}, "", work + "/in.txt");
  ASSERT_EQ(result.status, 0) << result.err;
  Result listed = run({"list", "s.arc"});
  EXPECT_EQ(listed.out, std::to_string(std::strlen(kContents)) + "\tpiped.txt\n");
}

// The file after --name is taken whole, '=' and all; without it the text after the last '=' is the name.
TEST_F(InstpackTest, NameOptionTakesTheFileWhole) {
  writeText(work + "/a=b.txt", "A\n");
  // The first argument after --name is read as the file "a=b.txt". The last one has no --name and
  // splits at its final '=' into file "in.txt=c" and name "d"; no such file exists, hence status 1
  // rather than a usage error.
  ASSERT_EQ(run({"create", "-q", "-o", "eq.arc", "--name", "a=b.txt", "a=b.txt", "in.txt=c=d"}).status, 1)
      << "in.txt=c is no file";
  // A --name applies to the one file that follows it, so the second member needs its own, here for
  // standard input.
  Result made = run({"create", "-q", "-o", "eq.arc", "--name", "a=b.txt", "a=b.txt", "--name", "x", "-"}, "",
                    work + "/in.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(run({"list", "eq.arc"}).out, "2\ta=b.txt\n19\tx\n");
  ASSERT_EQ(run({"extract", "-q", "eq.arc", "out", "a=b.txt"}).status, 0);
  EXPECT_EQ(readText(work + "/out/a=b.txt"), "A\n");
  // Both this --name without a file after it and the doubled --name in the next line are mistakes
  // in the command line itself, so they give status 2.
  EXPECT_EQ(run({"create", "-q", "-o", "eq.arc", "in.txt", "--name", "late"}).status, 2);
  EXPECT_EQ(run({"create", "-q", "-o", "eq.arc", "--name", "a", "--name", "b", "in.txt"}).status, 2);
}

// Names that differ only in case are one file to the installer, which takes the later member: extract writes that
// one and names the one it passed over.
TEST_F(InstpackTest, ExtractNamesTheCaseTwinItPassesOver) {
  // The twins stand apart, with another member between them, so the match can't depend on their
  // being neighbours.
  writeArchive(work + "/twins.arc", {{"ok.txt", "one"}, {"other.txt", "o"}, {"OK.TXT", "two"}});
  const std::string warning =
      "warning: twins.arc: members \"ok.txt\" and \"OK.TXT\" differ only in case; the later, \"OK.TXT\", is extracted";
  Result all = run({"extract", "-q", "twins.arc", "all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find(warning), std::string::npos) << all.err;
  // The earlier spelling leaves no file at all; the winner is written under its own name, OK.TXT.
  EXPECT_EQ(entries(work + "/all"), (std::set<std::string>{"OK.TXT", "other.txt"}));
  Result asked = run({"extract", "-q", "twins.arc", "asked", "ok.txt", "other.txt"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.err.find(warning), std::string::npos) << asked.err;
  // When a name is asked for, the file takes the spelling from the command line but the bytes of
  // the winning member, OK.TXT.
  EXPECT_EQ(readText(work + "/asked/ok.txt"), "two");
  // Names that are identical to the letter get a wording of their own, without the remark about
  // case.
  writeArchive(work + "/same.arc", {{"a.txt", "one"}, {"a.txt", "two"}});
  EXPECT_NE(run({"extract", "-q", "same.arc", "same"}).err.find("two members named \"a.txt\"; the later one is extracted"),
            std::string::npos);
  // The archive still holds the twins, but the warning is tied to the names being extracted.
  EXPECT_EQ(run({"extract", "-q", "twins.arc", "-", "other.txt"}).err, "") << "no twin of the name asked for";
}

// An executable is read from its headers and its resource directory: a large file behind the archive resource,
// or one that only starts with "MZ", costs nothing to read (bench/hostile_bench measures it).
TEST_F(InstpackTest, AnExecutableIsReadFromItsHeaders) {
  const std::string bytes = readText(archive());
  // The archive is embedded in a small executable as a resource of type "BINARY", the place where
  // the tool is expected to find it.
  std::vector<uint8_t> image =
      test_pe::makeImage("BINARY", 113, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  writeText(work + "/setup.exe", std::string(image.begin(), image.end()));
  // Far past the resource: a sparse tail of 1 GiB that a whole read would have to take in.
  ASSERT_EQ(truncate((work + "/setup.exe").c_str(), 1LL << 30), 0);
  Result listed = run({"list", "setup.exe"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "19\tm.txt\n");
  EXPECT_NE(run({"verify", "-q", "setup.exe"}).out.find("(embedded archive)"), std::string::npos);
  writeText(work + "/mz.bin", "MZ");
  ASSERT_EQ(truncate((work + "/mz.bin").c_str(), 1LL << 30), 0);
  Result refused = run({"list", "mz.bin"});
  EXPECT_EQ(refused.status, 1);
  // The file was "MZ" extended with zeros, so the four bytes taken as its signature are 'M', 'Z',
  // 0, 0. The message shows the zeros escaped.
  EXPECT_NE(refused.err.find("mz.bin: not an archive (magic \"MZ\\x00\\x00\", expected \"INST\")"), std::string::npos)
      << refused.err;
  // Changes the first letter of the resource type, so the image stays a complete executable but
  // its resource is no longer of the type "BINARY". The copy is written without the 1 GiB tail.
  image[kPeResourceTypeName] = 'X';
  writeText(work + "/other.exe", std::string(image.begin(), image.end()));
  EXPECT_NE(run({"list", "other.exe"}).err.find("a Windows executable without an embedded archive"),
            std::string::npos);
}

TEST_F(InstpackTest, MessagesCountMembersInTheRightForm) {
  std::string source = archive();
  // One member is "1 member"; with second.txt added the total is 19 + 1 = 20 bytes and the word
  // becomes plural.
  EXPECT_NE(run({"verify", "-q", source}).out.find(": ok, 1 member, 19 bytes"), std::string::npos);
  writeText(work + "/second.txt", "2");
  ASSERT_EQ(run({"create", "-q", "-o", "two.arc", "in.txt", "second.txt"}).status, 0);
  EXPECT_NE(run({"verify", "-q", "two.arc"}).out.find(": ok, 2 members, 20 bytes"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------- what extract leaves

// Members are written while the archive loads, as temporaries renamed once the load is over: whatever the mix of
// duplicates, existing files and refused names, the folder ends up with exactly the winners and nothing else.
struct LeftCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> members;
  std::string existing;  // contents of an out/a.txt that is there before, when not empty
  // Options and member names mixed; the test sorts them into their places on the command line.
  std::vector<std::string> args;
  int status;
  std::map<std::string, std::string> left;  // the folder afterwards: name -> contents
};

const std::vector<LeftCase>& leftCases() {
  // Three rows ask for names. NameAskedTwice ends with 1 because the second request finds the file
  // the first one claimed, while --force allows it. TwoSpellingsAsked gives two files from one
  // member, which needs a file system that distinguishes case. In ExistingFileKept the old a.txt
  // stays and b.txt is still extracted.
  static const std::vector<LeftCase> cases = {
      {"LaterMemberWinsByCaseBlindName", {{"A.txt", "one"}, {"a.txt", "two"}}, "", {}, 0, {{"a.txt", "two"}}},
      {"EarlierNameLaterBytes", {{"a.txt", "one"}, {"b.txt", "b"}, {"A.TXT", "two"}}, "", {}, 0,
       {{"A.TXT", "two"}, {"b.txt", "b"}}},
      {"AskedNameTakesTheWinnersBytes", {{"A.txt", "one"}, {"a.txt", "two"}}, "", {"A.TXT"}, 0, {{"A.TXT", "two"}}},
      {"NameAskedTwice", {{"a.txt", "one"}}, "", {"a.txt", "a.txt"}, 1, {{"a.txt", "one"}}},
      {"TwoSpellingsAsked", {{"a.txt", "one"}}, "", {"a.txt", "A.txt"}, 0, {{"A.txt", "one"}, {"a.txt", "one"}}},
      {"NameAskedTwiceWithForce", {{"a.txt", "one"}}, "", {"--force", "a.txt", "a.txt"}, 0, {{"a.txt", "one"}}},
      {"ExistingFileKept", {{"a.txt", "new"}, {"b.txt", "b"}}, "old", {}, 1, {{"a.txt", "old"}, {"b.txt", "b"}}},
      {"ExistingFileReplacedWithForce", {{"a.txt", "new"}}, "old", {"--force"}, 0, {{"a.txt", "new"}}},
      {"RefusedNameBesideAPlainOne", {{"../evil", "x"}, {"b.txt", "b"}}, "", {}, 1, {{"b.txt", "b"}}},
      {"MissingNameAsked", {{"a.txt", "one"}}, "", {"a.txt", "none.txt"}, 1, {{"a.txt", "one"}}},
  };
  return cases;
}

// The parameter is a row's index in leftCases.
class ExtractLeavesTest : public InstpackTest, public testing::WithParamInterface<int> {};

TEST_P(ExtractLeavesTest, ExactlyTheWinners) {
  const LeftCase& c = leftCases()[static_cast<size_t>(GetParam())];
  writeArchive(work + "/dup.arc", c.members);
  std::vector<std::string> args = {"extract", "-q"};
  std::vector<std::string> names;
  // Picks the list by the first character. For {"--force", "a.txt", "a.txt"} the command becomes
  // extract -q --force dup.arc out a.txt a.txt.
  for (const std::string& arg : c.args) (arg[0] == '-' ? args : names).push_back(arg);
  args.push_back("dup.arc");
  args.push_back("out");
  args.insert(args.end(), names.begin(), names.end());
  // An empty `existing` means the folder isn't made either, so those rows leave its creation to
  // extract.
  if (!c.existing.empty()) {
    ASSERT_EQ(mkdir((work + "/out").c_str(), 0755), 0);
    writeText(work + "/out/a.txt", c.existing);
  }
  Result result = run(args);
  EXPECT_EQ(result.status, c.status) << result.err;
  std::map<std::string, std::string> left;
  // Reading the whole folder into a map lets one comparison catch missing files, extra files such
  // as temporaries, and wrong contents.
  for (const std::string& name : entries(work + "/out")) left[name] = readText(work + "/out/" + name);
  EXPECT_EQ(left, c.left) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractLeavesTest, testing::Range(0, static_cast<int>(leftCases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(leftCases()[static_cast<size_t>(info.param)].label);
                         });

// -------------------------------------------------------------------------- members whose fate is known only later

// A member is written as its record is read and its contents are given back, yet whether it is the one written
// is known only later: a later member of its name may win, a member of its name below another one or attached to
// the document must not, a member carried by a multi-stream record joins the document through the object table
// after the records before it, and the checksum record at the end may find the winner damaged. Each archive is
// extracted into a folder and to standard output, which must show the winners in the order their names first
// appear.
using testsupport::Bytes;
using testsupport::memberRecord;

// One archive with both of its expected results: `left` for extraction into a folder and `out` for
// standard output. Status and message are the same for the two.
struct FateCase {
  const char* label;
  std::vector<Bytes> records;  // table index 1 is the first record
  std::vector<std::string> args;
  int status;
  std::map<std::string, std::string> left;  // the folder afterwards: name -> contents
  std::string out;                          // standard output instead of a folder
  const char* message;                      // in the messages (both ways), when not empty
};

// The records are built by hand because this table needs archives the tool's own create has no way
// to ask for: nested members, cut ones and checksums that don't match.
const std::vector<FateCase>& fateCases() {
  using testsupport::checksumRecord;
  using testsupport::cutMemberRecord;
  using testsupport::multiStreamRecord;
  // The number after a record's contents is its parent's table index: 0 is the top level, 2 puts
  // "nested" below b.txt. In the first row "twob" shows the order on standard output: a.txt
  // appeared first, so its winner's "two" precedes "b". A cut record announces 10 bytes but
  // carries "abc", hence offset 3. Checksum rows damage a member by listing other bytes for it,
  // such as "TWO" for "two".
  static const std::vector<FateCase> cases = {
      {"LaterTopLevelTwinWins",
       {memberRecord("a.txt", "one", 0), memberRecord("b.txt", "b", 0), memberRecord("A.TXT", "two", 0)},
       {}, 0, {{"A.TXT", "two"}, {"b.txt", "b"}}, "twob", ""},
      {"TwinBelowTheWinnerLoses",
       {memberRecord("a.txt", "top", 0), memberRecord("A.TXT", "nested", 1)}, {}, 0, {{"a.txt", "top"}}, "top", ""},
      {"TwinBelowALaterMemberLoses",
       {memberRecord("a.txt", "top", 0), memberRecord("b.txt", "b", 0), memberRecord("A.txt", "nested", 2)}, {}, 0,
       {{"a.txt", "top"}, {"b.txt", "b"}}, "topb", ""},
      {"TwinAttachedToTheDocumentLoses",
       {memberRecord("b.txt", "top", 0), memberRecord("B.txt", "attached", 0, true)}, {}, 0, {{"b.txt", "top"}},
       "top", ""},
      {"AskedNameWithATwinBelowTheWinner",
       {memberRecord("a.txt", "top", 0), memberRecord("A.txt", "nested", 1)}, {"A.TXT"}, 0, {{"A.TXT", "top"}},
       "top", ""},
      {"CarriedTwinJoinsTheDocumentLaterAndWins",
       {memberRecord("a.txt", "streamed", 0), memberRecord("b.txt", "b", 0),
        multiStreamRecord({memberRecord("A.TXT", "carried", 0)})},
       {}, 0, {{"A.TXT", "carried"}, {"b.txt", "b"}}, "carriedb", ""},
      {"CarriedTwinBelowTheWinnerLoses",
       {memberRecord("a.txt", "streamed", 0), multiStreamRecord({memberRecord("A.TXT", "carried", 1)})}, {}, 0,
       {{"a.txt", "streamed"}}, "streamed", ""},
      {"DamagedWinnerAfterAWholeLoser",
       {memberRecord("a.txt", "one", 0), memberRecord("b.txt", "b", 0), memberRecord("A.txt", "two", 0),
        checksumRecord({{"a.txt", "one"}, {"b.txt", "b"}, {"A.txt", "TWO"}})},
       {}, 1, {{"b.txt", "b"}}, "b", "member \"A.txt\": contents differ from the checksum"},
      {"DamagedWinnerWrittenAsPartial",
       {memberRecord("a.txt", "one", 0), memberRecord("A.txt", "two", 0),
        checksumRecord({{"a.txt", "one"}, {"A.txt", "TWO"}})},
       {"--partial"}, 1, {{"A.txt.partial", "two"}}, "two", "written as A.txt.partial"},
      {"WholeWinnerAfterADamagedLoser",
       {memberRecord("a.txt", "one", 0), memberRecord("A.txt", "two", 0),
        checksumRecord({{"a.txt", "ONE"}, {"A.txt", "two"}})},
       {}, 0, {{"A.txt", "two"}}, "two", ""},
      {"CutWinnerAfterAWholeLoser",
       {memberRecord("a.txt", "one", 0), cutMemberRecord("A.txt", 10, "abc", 0)}, {}, 1, {}, "",
       "cut short at offset 3 of its 10 bytes"},
      {"CutWinnerWrittenAsPartial",
       {memberRecord("a.txt", "one", 0), cutMemberRecord("A.txt", 10, "abc", 0)}, {"--partial"}, 1,
       {{"A.txt.partial", "abc"}}, "abc", "written as A.txt.partial"},
      {"WholeWinnerAfterACutLoser",
       {cutMemberRecord("a.txt", 10, "abc", 0), memberRecord("A.txt", "two", 0)}, {}, 0, {{"A.txt", "two"}}, "two",
       ""},
  };
  return cases;
}

// The parameter pairs a row's index with true for standard output or false for a folder.
class ExtractFateTest : public InstpackTest, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ExtractFateTest, WritesTheWinnersAsTheyEndUp) {
  const FateCase& c = fateCases()[static_cast<size_t>(std::get<0>(GetParam()))];
  const bool toStandardOutput = std::get<1>(GetParam());
  ASSERT_TRUE(testsupport::writeRecordsArchive(work + "/fate.arc", c.records));
  std::vector<std::string> args = {"extract", "-q"};
  std::vector<std::string> names;
  // Options go before the archive and member names after the destination, as the command line
  // requires.
  for (const std::string& arg : c.args) (arg[0] == '-' ? args : names).push_back(arg);
  args.push_back("fate.arc");
  args.push_back(toStandardOutput ? "-" : "out");
  args.insert(args.end(), names.begin(), names.end());
  Result result = run(args);
  EXPECT_EQ(result.status, c.status) << result.err;
  // Applies to both destinations; rows with an empty message pass because "" is found in any text.
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  if (toStandardOutput) {
    EXPECT_EQ(result.out, c.out) << result.err;
    // "out" is just what the other half of the test calls its folder; writing to standard output
    // must not create one.
    EXPECT_FALSE(exists(work + "/out"));
    return;
  }
  std::map<std::string, std::string> left;
  for (const std::string& name : entries(work + "/out")) left[name] = readText(work + "/out/" + name);
  // An empty `left`, as for a cut winner without --partial, is met whether extract made an empty
  // folder or none. What it rules out is the loser being written in the winner's place.
  EXPECT_EQ(left, c.left) << result.err;
}

// Bool doubles the rows, giving names such as LaterTopLevelTwinWins_ToFolder and
// LaterTopLevelTwinWins_ToStandardOutput.
INSTANTIATE_TEST_SUITE_P(Extract, ExtractFateTest,
                         testing::Combine(testing::Range(0, static_cast<int>(fateCases().size())), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           return std::string(fateCases()[static_cast<size_t>(std::get<0>(info.param))].label) +
                                  (std::get<1>(info.param) ? "_ToStandardOutput" : "_ToFolder");
                         });

}  // namespace
