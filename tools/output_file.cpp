#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/member_name.h"

#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// What is at `path` itself, a symbolic link not followed (where there are none, the file).
int statEntry(const std::string& path, struct stat* info) {
#ifdef _WIN32
  return stat(path.c_str(), info);
#else
  return lstat(path.c_str(), info);
#endif
}

std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
#ifdef _WIN32
  size_t back = path.find_last_of("\\:");
  if (back != std::string::npos && (cut == std::string::npos || back > cut)) cut = back;
#endif
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string baseOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

#ifndef _WIN32
// The descriptor of this process that `path` names directly (an entry of /proc/PID/fd, as /dev/fd/N and /dev/stdout
// lead to), or -1. Such an entry is a link only in name: what it leads to is the open file itself, which may have no
// name at all (a pipe).
int descriptorNamed(const std::string& path) {
  const std::string base = baseOf(path);
  if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos) return -1;
  char* real = realpath(folderOf(path).c_str(), nullptr);
  if (real == nullptr) return -1;
  const std::string folder = real;
  std::free(real);
  const std::string own = "/proc/" + std::to_string(getpid());
  const bool ofThisProcess = folder == own + "/fd" || (folder.rfind(own + "/task/", 0) == 0 &&
                                                      folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0);
  return ofThisProcess ? std::atoi(base.c_str()) : -1;
}
#endif

// What the chain of symbolic links starting at `path` leads to (the path itself when it is none); the last link may
// dangle, and then the file it names is the one to create. A link that names one of the program's descriptors ends
// the chain there: *descriptor is set to it (else -1). False with errno set (ELOOP, or a failed readlink).
bool followLinks(const std::string& path, std::string* resolved, int* descriptor) {
  std::string current = path;
  *descriptor = -1;
#ifndef _WIN32
  for (int hops = 0;; ++hops) {
    *descriptor = descriptorNamed(current);
    if (*descriptor >= 0) break;
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) >= link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(link.data(), static_cast<size_t>(length));
    current = next[0] == '/' ? next : folderOf(current) + "/" + next;
  }
#endif
  *resolved = current;
  return true;
}

// The temporaries that exist right now, so that a signal that ends the program (an interrupt, a closed pipe) takes
// them along: a list in the order they were made, changed only while those signals are held back, so the handler
// always walks a whole list and calls only what is safe in a signal handler. As many as the program makes (extract
// keeps one per member until the archive has loaded).
struct LiveTemporary {
  LiveTemporary* next;
  LiveTemporary* previous;
  char path[1];  // as long as the path, terminator included
};
LiveTemporary* volatile liveFirst = nullptr;
LiveTemporary* liveLast = nullptr;

extern "C" void removeLiveTemporaries(int signal) {
  for (LiveTemporary* live = liveFirst; live != nullptr; live = live->next) unlink(live->path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The signals that end the program and take the temporaries along.
#ifndef _WIN32
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
#else
constexpr int kEndingSignals[] = {SIGINT, SIGTERM};
#endif

void installHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kEndingSignals) {
    if (std::signal(signal, removeLiveTemporaries) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

// Holds back the signals that end the program while it lives.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
#ifndef _WIN32
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
#endif
  }
  ~EndingSignalsHeld() {
#ifndef _WIN32
    sigprocmask(SIG_SETMASK, &before, nullptr);
#endif
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t before;
#endif
};

// Called with the ending signals held back.
void watchTemporary(LiveTemporary* live) {
  live->next = nullptr;
  live->previous = liveLast;
  if (liveLast != nullptr) {
    liveLast->next = live;
  } else {
    liveFirst = live;
  }
  liveLast = live;
}

void forgetTemporary(const std::string& path) {
  LiveTemporary* live = nullptr;
  {
    EndingSignalsHeld held;
    // From the oldest: extract commits its temporaries in the order it made them.
    for (live = liveFirst; live != nullptr && path != live->path; live = live->next) {
    }
    if (live == nullptr) return;
    if (live->previous != nullptr) {
      live->previous->next = live->next;
    } else {
      liveFirst = live->next;
    }
    if (live->next != nullptr) {
      live->next->previous = live->previous;
    } else {
      liveLast = live->previous;
    }
  }
  std::free(live);
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A unique file in `folder` with a name that shows what it is for; its name in *path, open for writing.
int makeTemporary(const std::string& folder, const std::string& base, std::string* path) {
  // Cut so that the temporary's own name stays within the 255 bytes a file system allows.
  std::string pattern = folder + "/." + base.substr(0, 200) + ".instpack-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Its place in the list exists first; the handlers are in place, and the signals held back, from before the file
  // exists until it is in the list: a signal in between would otherwise leave the temporary behind.
  LiveTemporary* live = static_cast<LiveTemporary*>(std::malloc(sizeof(LiveTemporary) + name.size()));
  if (live == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(live->path, name.data(), name.size());
  installHandlers();
  int fd;
  {
    EndingSignalsHeld held;
    fd = mkstemp(live->path);
    if (fd >= 0) watchTemporary(live);
  }
  if (fd < 0) {
    const int error = errno;
    std::free(live);
    errno = error;
    return fd;
  }
  *path = live->path;
  return fd;
}

// The folder for scratch files: $TMPDIR, or /tmp.
std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::FILE* OutputFile::anonymousScratch() {
  std::string path;
  // Watched from its making until its name is gone, so a signal in between takes it along.
  int fd = makeTemporary(temporaryFolder(), "scratch", &path);
  if (fd < 0) return nullptr;
  const bool unnamed = unlink(path.c_str()) == 0;
  forgetTemporary(path);
  std::FILE* file = unnamed ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    ::close(fd);
    // Where an open file cannot lose its name (Windows), it is not used.
    if (!unnamed) std::remove(path.c_str());
  }
  return file;
}

bool OutputFile::noteExisting(const struct stat& info, std::string* problem) {
  if (S_ISDIR(info.st_mode)) {
    if (problem) *problem = shown + ": is a folder";
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    replacing = true;
    replacedMode = static_cast<unsigned>(info.st_mode & 07777);
    replacedOwner = static_cast<unsigned>(info.st_uid);
    replacedGroup = static_cast<unsigned>(info.st_gid);
  }
  return true;
}

bool OutputFile::fail(std::string* problem, const std::string& what, int error) {
  if (problem) *problem = shown + ": " + what + " (" + std::strerror(error) + ")";
  return false;
}

bool OutputFile::open(const std::string& path, Access access, std::string* problem, Place place) {
  discard();
  shown = MemberName::printable(path);
  target.clear();
  named.clear();
  isDirect = false;
  toStandardOutput = path == "-";
  replacing = false;

  int fd = -1;
  if (toStandardOutput) {
    shown = "standard output";
    isDirect = true;
  } else if (place == Place::InsideFolder) {
    // Whatever is at the name goes: the new file is renamed over the name itself, never into what it leads to.
    target = path;
    struct stat info;
    if (statEntry(target, &info) == 0) {
      if (!noteExisting(info, problem)) return false;
    } else if (errno != ENOENT) {
      return fail(problem, "cannot write", errno);
    }
  } else {
    int descriptor = -1;
    if (!followLinks(path, &target, &descriptor)) return fail(problem, "cannot follow the link", errno);
    struct stat info;
    if (descriptor >= 0) {
      // One of the program's own descriptors: written as a stream, where it stands, as standard output is.
      isDirect = true;
      if (descriptor == 1) {
        toStandardOutput = true;
      } else {
        directFd = dup(descriptor);
        if (directFd < 0) return fail(problem, "cannot write", errno);
      }
    } else if (stat(target.c_str(), &info) == 0) {
      if (!noteExisting(info, problem)) return false;
      if (!S_ISREG(info.st_mode)) {
        // Opened once: a FIFO's reader sees the end at the first close, and a device may count its opens. Opened
        // now, so that one that cannot be written is reported before any work.
        isDirect = true;
        directFd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (directFd < 0) return fail(problem, "cannot write", errno);
      }
    } else if (errno != ENOENT) {
      return fail(problem, "cannot write", errno);
    }
  }

  if (isDirect && access == Access::Named) {
    // The named writer needs a file it can reopen and seek in: a scratch file, copied to the target at commit.
    fd = makeTemporary(temporaryFolder(), "scratch", &temporary);
    if (fd < 0) {
      const int error = errno;
      discard();
      return fail(problem, "cannot make a scratch file in the temporary folder", error);
    }
    ::close(fd);
    named = temporary;
    return true;
  }
  if (isDirect) {
    if (toStandardOutput) {
      out = stdout;
      return true;
    }
    out = fdopen(directFd, "wb");
    if (out == nullptr) {
      int error = errno;
      discard();
      return fail(problem, "cannot write", error);
    }
    directFd = -1;
    return true;
  }

  fd = makeTemporary(folderOf(target), baseOf(target), &temporary);
  if (fd < 0) {
    int error = errno;
    return fail(problem, "cannot write into the folder " + MemberName::printable(folderOf(target)), error);
  }
  if (access == Access::Named) {
    ::close(fd);
    named = temporary;
    return true;
  }
  out = fdopen(fd, "wb");
  if (out == nullptr) {
    int error = errno;
    ::close(fd);
    discard();
    return fail(problem, "cannot write", error);
  }
  return true;
}

bool OutputFile::terminal() const {
  if (!isDirect) return false;
  const int fd = toStandardOutput ? 1 : directFd >= 0 ? directFd : out != nullptr ? fileno(out) : -1;
  return fd >= 0 && isatty(fd) != 0;
}

bool OutputFile::identify(const std::string& path, uint64_t* device, uint64_t* inode) {
  struct stat info;
  int descriptor = path == "-" ? 1 : -1;
  std::string resolved = path;
  if (descriptor < 0 && !followLinks(path, &resolved, &descriptor)) return false;
  if (descriptor >= 0 ? fstat(descriptor, &info) != 0 : stat(resolved.c_str(), &info) != 0) return false;
  *device = static_cast<uint64_t>(info.st_dev);
  *inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool OutputFile::copyScratchTo(std::FILE* to, std::string* problem) {
  std::FILE* from = std::fopen(temporary.c_str(), "rb");
  if (from == nullptr) return fail(problem, "cannot read back the scratch file", errno);
  std::vector<char> piece(1 << 16);
  size_t got;
  bool ok = true;
  while (ok && (got = std::fread(piece.data(), 1, piece.size(), from)) > 0) {
    ok = std::fwrite(piece.data(), 1, got, to) == got;
  }
  int error = errno;
  bool readFailed = std::ferror(from) != 0;
  std::fclose(from);
  if (readFailed) return fail(problem, "cannot read back the scratch file", error);
  if (!ok) return fail(problem, "cannot write", error);
  return true;
}

bool OutputFile::commit(std::string* problem) {
  if (isDirect) {
    std::FILE* to = out;
    if (!named.empty()) {
      to = toStandardOutput ? stdout : fdopen(directFd, "wb");
      if (to == nullptr) {
        int error = errno;
        discard();
        return fail(problem, "cannot write", error);
      }
      if (to != stdout) directFd = -1;
    }
    bool ok = named.empty() || copyScratchTo(to, problem);
    errno = 0;
    if (ok && (std::fflush(to) != 0 || std::ferror(to) != 0)) {
      ok = fail(problem, "cannot write", errno != 0 ? errno : EIO);
    }
    // Told here, so the check of standard output at the end does not tell it again.
    if (!ok && to == stdout) std::clearerr(stdout);
    if (to != stdout && std::fclose(to) != 0 && ok) ok = fail(problem, "cannot write", errno);
    out = nullptr;
    discard();
    return ok;
  }

  if (!close(problem)) return false;
  if (temporary.empty()) return fail(problem, "cannot write", EBADF);

  // A new file gets what the user's umask allows a new file; a replaced one keeps its bits (and owner when we may
  // give it, else without set-id bits).
  mode_t mode = static_cast<mode_t>(0666 & ~currentUmask());
#ifndef _WIN32
  if (replacing) {
    mode = static_cast<mode_t>(replacedMode);
    struct stat info;
    if (stat(temporary.c_str(), &info) == 0 &&
        (info.st_uid != static_cast<uid_t>(replacedOwner) || info.st_gid != static_cast<gid_t>(replacedGroup)) &&
        chown(temporary.c_str(), static_cast<uid_t>(replacedOwner), static_cast<gid_t>(replacedGroup)) != 0) {
      mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
  }
#endif
  if (chmod(temporary.c_str(), mode) != 0) {
    int error = errno;
    discard();
    return fail(problem, "cannot set the permissions", error);
  }
  std::error_code renameError;
  std::filesystem::rename(temporary, target, renameError);
  if (renameError) {
    discard();
    if (problem) *problem = shown + ": cannot write (" + renameError.message() + ")";
    return false;
  }
  forgetTemporary(temporary);
  temporary.clear();
  named.clear();
  return true;
}

bool OutputFile::close(std::string* problem) {
  if (isDirect || out == nullptr) return true;
  errno = 0;
  bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
  int error = errno != 0 ? errno : EIO;
  if (std::fclose(out) != 0 && written) {
    written = false;
    error = errno;
  }
  out = nullptr;
  if (!written) {
    discard();
    return fail(problem, "cannot write", error);
  }
  return true;
}

void OutputFile::discard() {
  if (out != nullptr && out != stdout) std::fclose(out);
  out = nullptr;
  if (directFd >= 0) ::close(directFd);
  directFd = -1;
  if (!temporary.empty()) {
    std::remove(temporary.c_str());
    forgetTemporary(temporary);
  }
  temporary.clear();
  named.clear();
}
