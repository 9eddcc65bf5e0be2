// OutputFile on its own: what the folder holds before and after a commit or a discard, temporaries and scratch
// files included, and what a failed open or commit says.
#include "tools/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/temp_folder_test.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text comparison.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists hidden names too, so a leftover temporary shows up in the set. A folder that cannot be
// opened gives the same empty set as an empty folder.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Points TMPDIR at a folder inside the test's own, so scratch files made for direct targets land
// where a test can count them. Each test starts with two entries in the work folder, old.txt and
// scratch; one more is a temporary or something the test made.
class OutputFileTest : public testsupport::TempFolderTest<> {
 protected:
  OutputFileTest() : TempFolderTest("output-file-test") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // for here before the work folder is used.
    if (HasFatalFailure()) return;
    scratch = work + "/scratch";
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer that getenv returned. The flag
    // keeps an unset variable apart from one set to an empty string.
    savedTmpdir = old ? old : "";
    hadTmpdir = old != nullptr;
    setenv("TMPDIR", scratch.c_str(), 1);
    // The unnamed stream is destroyed at the end of the statement, which closes it, so the text is
    // in the file before the test body runs. The tests write to namedPath() in the same way.
    std::ofstream(work + "/old.txt") << "old";
  }
  void TearDown() override {
    if (hadTmpdir) {
      setenv("TMPDIR", savedTmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    TempFolderTest::TearDown();
  }

  std::string scratch;
  std::string savedTmpdir;
  bool hadTmpdir = false;
};

TEST_F(OutputFileTest, TheOldFileStaysUntilTheCommit) {
  OutputFile file;
  std::string problem;
  ASSERT_TRUE(file.open(work + "/old.txt", OutputFile::Access::Stream, &problem)) << problem;
  std::fputs("new", file.stream());
  // Pushes the bytes out of the stream's buffer, so the check below shows that they went to
  // another file and are not merely waiting in memory.
  std::fflush(file.stream());
  EXPECT_EQ(readText(work + "/old.txt"), "old");
  EXPECT_EQ(entries(work).size(), 3u) << "the target, one temporary and the scratch folder";
  ASSERT_TRUE(file.commit(&problem)) << problem;
  EXPECT_EQ(readText(work + "/old.txt"), "new");
  EXPECT_EQ(entries(work), (std::set<std::string>{"old.txt", "scratch"}));
}

TEST_F(OutputFileTest, AnUncommittedFileLeavesNothing) {
  {
    // Both objects live in this inner block, so their destructors have run by the time the folder
    // is checked. One holds an open stream, the other a file written by name.
    OutputFile file;
    std::string problem;
    ASSERT_TRUE(file.open(work + "/old.txt", OutputFile::Access::Stream, &problem)) << problem;
    std::fputs("new", file.stream());
    OutputFile named;
    ASSERT_TRUE(named.open(work + "/fresh.txt", OutputFile::Access::Named, &problem)) << problem;
    std::ofstream(named.namedPath()) << "partial";
  }
  EXPECT_EQ(readText(work + "/old.txt"), "old");
  EXPECT_EQ(entries(work), (std::set<std::string>{"old.txt", "scratch"}));
}

// A program ended by a signal takes along every temporary it holds, however many (extract keeps one per member
// until the archive has loaded), including those made after others were committed or discarded.
TEST_F(OutputFileTest, ASignalTakesEveryLiveTemporaryAlong) {
  const std::string folder = work + "/many";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The signal has to end a process, so a child takes it and the parent looks at the folder
  // afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves only by _exit or by the signal, and neither runs destructors, so the
    // temporaries can be removed only by the signal handling. Failures use exit codes, since an
    // assertion would return into the child's copy of the test runner.
    static OutputFile files[40];
    std::string problem;
    for (int i = 0; i < 40; ++i) {
      if (!files[i].open(folder + "/m" + std::to_string(i), OutputFile::Access::Stream, &problem)) _exit(2);
      std::fputs("bytes", files[i].stream());
      // Of the 40 files, m3 is committed and m7 and m0 are discarded, which leaves 37 live
      // temporaries when the signal comes. Files 4 to 39 are opened after the commit and files 8
      // to 39 after the first discard.
      if (i == 3 && !files[i].commit(&problem)) _exit(3);
      if (i == 7) files[i].discard();
      if (i == 39) files[0].discard();
    }
    std::raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must die of SIGTERM itself: a cleanup that ended in a normal exit would hide the
  // cause from whoever waits for the program.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(entries(folder), std::set<std::string>{"m3"});
}

TEST_F(OutputFileTest, ANamedWriterWritesBesideTheTarget) {
  OutputFile file;
  std::string problem;
  ASSERT_TRUE(file.open(work + "/fresh.txt", OutputFile::Access::Named, &problem)) << problem;
  EXPECT_EQ(file.stream(), nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix test. The temporary
  // sits in the target's folder, which lets the commit be a rename within one file system.
  EXPECT_EQ(file.namedPath().rfind(work + "/.fresh.txt.instpack-", 0), 0u) << file.namedPath();
  std::ofstream(file.namedPath()) << "named";
  ASSERT_TRUE(file.commit(&problem)) << problem;
  EXPECT_EQ(readText(work + "/fresh.txt"), "named");
  EXPECT_EQ(entries(scratch), std::set<std::string>{});
}

TEST_F(OutputFileTest, ANamedWriterOfADeviceGetsAScratchFileThatGoesAtTheCommit) {
  OutputFile file;
  std::string problem;
  ASSERT_TRUE(file.open("/dev/null", OutputFile::Access::Named, &problem)) << problem;
  EXPECT_TRUE(file.direct());
  // A device cannot be replaced by a rename, so the writer's file lies in TMPDIR and its bytes are
  // copied at the commit.
  EXPECT_EQ(file.namedPath().rfind(scratch + "/", 0), 0u) << file.namedPath();
  std::ofstream(file.namedPath()) << "to the device";
  ASSERT_TRUE(file.commit(&problem)) << problem;
  EXPECT_EQ(entries(scratch), std::set<std::string>{});
}

TEST_F(OutputFileTest, AFullDeviceFailsAtTheCommitWithTheSystemsReason) {
  for (OutputFile::Access access : {OutputFile::Access::Stream, OutputFile::Access::Named}) {
    OutputFile file;
    std::string problem;
    // /dev/full opens normally and refuses every write for lack of space. The short text stays in
    // the stream's buffer, or in the scratch file, so the error first appears when the commit
    // flushes or copies it.
    ASSERT_TRUE(file.open("/dev/full", access, &problem)) << problem;
    if (access == OutputFile::Access::Stream) {
      std::fputs("bytes", file.stream());
    } else {
      std::ofstream(file.namedPath()) << "bytes";
    }
    EXPECT_FALSE(file.commit(&problem));
    EXPECT_EQ(problem, "/dev/full: cannot write (No space left on device)");
    // The object is still alive here, so it is the failed commit, not the destructor, that removed
    // the scratch file.
    EXPECT_EQ(entries(scratch), std::set<std::string>{});
  }
}

TEST_F(OutputFileTest, ADanglingLinkGetsItsTargetMade) {
  // The link's text is relative to the folder that holds the link, not to the current directory,
  // so the file has to appear as made.txt in the work folder.
  ASSERT_EQ(symlink("made.txt", (work + "/link.txt").c_str()), 0);
  OutputFile file;
  std::string problem;
  ASSERT_TRUE(file.open(work + "/link.txt", OutputFile::Access::Stream, &problem)) << problem;
  std::fputs("through", file.stream());
  ASSERT_TRUE(file.commit(&problem)) << problem;
  struct stat info;
  // lstat describes the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(lstat((work + "/link.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readText(work + "/made.txt"), "through");
}

// /dev/fd/N names a descriptor the program holds: written where it stands, once, for either kind of writer.
TEST_F(OutputFileTest, ADescriptorNameIsWrittenAsAStream) {
  for (OutputFile::Access access : {OutputFile::Access::Stream, OutputFile::Access::Named}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
      OutputFile file;
      std::string problem;
      ASSERT_TRUE(file.open("/dev/fd/" + std::to_string(ends[1]), access, &problem)) << problem;
      EXPECT_TRUE(file.direct());
      if (access == OutputFile::Access::Stream) {
        std::fputs("bytes", file.stream());
      } else {
        std::ofstream(file.namedPath()) << "bytes";
      }
      ASSERT_TRUE(file.commit(&problem)) << problem;
    }
    // With the write end closed and the OutputFile gone, a missing write makes read return 0
    // instead of blocking. A result of 5 also shows that the text was written once, as two copies
    // would give 10.
    close(ends[1]);
    char got[16] = {};
    EXPECT_EQ(read(ends[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "bytes");
    close(ends[0]);
    EXPECT_EQ(entries(scratch), std::set<std::string>{});
    EXPECT_EQ(entries(work), (std::set<std::string>{"old.txt", "scratch"}));
  }
}

// A member's name inside a folder: a link or a FIFO there is replaced by the file, never followed or opened.
TEST_F(OutputFileTest, InsideAFolderWhateverIsAtTheNameIsReplaced) {
  const std::string folder = work + "/in";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Each entry exposes a wrong approach in its own way: following the first link would change
  // old.txt, following the second would fail on the full device, and opening the FIFO for writing
  // would block without a reader.
  ASSERT_EQ(symlink("../old.txt", (folder + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (folder + "/device").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0);
  for (const char* name : {"link", "device", "fifo"}) {
    OutputFile file;
    std::string problem;
    ASSERT_TRUE(file.open(folder + "/" + name, OutputFile::Access::Stream, &problem, OutputFile::Place::InsideFolder))
        << problem;
    EXPECT_FALSE(file.direct()) << name;
    std::fputs(name, file.stream());
    ASSERT_TRUE(file.commit(&problem)) << problem;
    struct stat info;
    // lstat again, so a surviving link to a regular file does not pass as one.
    ASSERT_EQ(lstat((folder + "/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(readText(folder + "/" + name), name);
  }
  EXPECT_EQ(readText(work + "/old.txt"), "old");
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
  OutputFile file;
  std::string problem;
  // A folder is the one thing that is refused here and not replaced, and the listing below shows
  // that the refusal leaves no temporary.
  EXPECT_FALSE(file.open(folder + "/sub", OutputFile::Access::Stream, &problem, OutputFile::Place::InsideFolder));
  EXPECT_EQ(problem, folder + "/sub: is a folder");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"link", "device", "fifo", "sub"}));
}

TEST_F(OutputFileTest, RefusesWhatCannotBeWritten) {
  // The link names itself, so following it can never reach a file and has to end with an error.
  ASSERT_EQ(symlink("loop.txt", (work + "/loop.txt").c_str()), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c :
       {Case{work, work + ": is a folder"},
        Case{work + "/none/x.txt",
             work + "/none/x.txt: cannot write into the folder " + work + "/none (No such file or directory)"},
        Case{work + "/loop.txt", work + "/loop.txt: cannot follow the link (Too many levels of symbolic links)"}}) {
    OutputFile file;
    std::string problem;
    EXPECT_FALSE(file.open(c.path, OutputFile::Access::Stream, &problem)) << c.path;
    EXPECT_EQ(problem, c.message);
  }
  // The refused opens left no temporary behind and did not create the missing folder "none".
  EXPECT_EQ(entries(work), (std::set<std::string>{"old.txt", "loop.txt", "scratch"}));
}

}  // namespace
