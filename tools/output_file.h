// OutputFile: one file the tool writes (an archive, an extracted member) so that nothing is lost on the way. A regular
// file, new or replaced, is written as a unique temporary in the target's folder and renamed over the target only
// once complete, with the replaced file's permission bits; a symbolic link is followed (its target is replaced, the
// link stays). A device or a FIFO is opened once and written directly; "-" (standard output) and a name of one of the
// program's open descriptors (/dev/stdout, /dev/fd/N) are written as streams. A member's name inside a folder
// (Place::InsideFolder) is only ever a regular file: a link, FIFO or device there is replaced, never followed or
// opened. A signal that ends the program (interrupt, termination, hang-up, a closed pipe) removes the temporaries
// first. Owns its temporary, its descriptor and its stream; used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct stat;

class OutputFile {
 public:
  // How the writer reaches the bytes: through stream(), or by a file name of its own (a writer that opens, seeks
  // and reopens the file itself). A direct target cannot be reopened, so a named writer gets a scratch file in the
  // temporary folder, copied to the target at commit.
  enum class Access { Stream, Named };
  // What the name may lead to: the user's own name of an output (links followed, devices and FIFOs written), or a
  // member's name inside a folder (always a regular file there; whatever else is there is replaced).
  enum class Place { AsNamed, InsideFolder };

  OutputFile() = default;
  // Discards what was not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares writing `path` ("-" is standard output). False with a message that names the file and the system's
  // reason (a missing or unwritable folder, a folder in the way); nothing is created then.
  bool open(const std::string& path, Access access, std::string* problem, Place place = Place::AsNamed);

  // Access::Stream: where the bytes go until commit. Null for Access::Named.
  std::FILE* stream() const { return out; }
  // Access::Named: the file the writer creates and writes (the temporary, or the scratch file). Empty otherwise.
  const std::string& namedPath() const { return named; }
  // The target is written in place (a device, a FIFO, standard output).
  bool direct() const { return isDirect; }
  // The target is a terminal (standard output or a device that is one).
  bool terminal() const;
  // The temporary that holds the bytes until commit or discard; empty for a direct target and once committed.
  const std::string& temporaryPath() const { return temporary; }

  // Completes the file: flushes and closes the stream, and renames the temporary over the target (or copies the
  // scratch file to the direct target). False with a message naming the file and the reason; the temporary is gone
  // and a replaced file is as it was.
  bool commit(std::string* problem);
  // Access::Stream to a temporary: ends the writing (flushes and closes the stream) and keeps the temporary for a
  // later commit or discard, so that many finished files hold no open stream. False with a message naming the file
  // and the reason; the temporary is gone then. Nothing to do for a direct target.
  bool close(std::string* problem);
  // Drops the temporary; the target stays as it was. Done by the destructor for an uncommitted file.
  void discard();

  // A scratch file in the temporary folder, open for reading and writing, whose name is already gone from the
  // folder: it goes with its stream (the caller closes it) or with the program, however that ends. Null when it
  // cannot be made.
  static std::FILE* anonymousScratch();

  // The device and inode of the file that open() would write for `path` ("-" and descriptor names: the open
  // descriptor's file); false when there is none yet.
  static bool identify(const std::string& path, uint64_t* device, uint64_t* inode);

 private:
  bool fail(std::string* problem, const std::string& what, int error);
  // What stands at the target: a folder is refused (false); a regular file is noted as the one replaced, whose mode
  // and owner the new file takes.
  bool noteExisting(const struct stat& info, std::string* problem);
  bool copyScratchTo(std::FILE* target, std::string* problem);

  std::string shown;      // the target as the user named it, printable
  std::string target;     // the file finally written: the path, or what its symbolic links lead to
  std::string temporary;  // the temporary (or scratch) file while it exists
  std::string named;      // Access::Named: the file the writer opens
  std::FILE* out = nullptr;
  int directFd = -1;  // a direct target opened once, until its stream or the commit takes it
  bool isDirect = false;
  bool toStandardOutput = false;
  bool replacing = false;  // a regular file is being replaced: its mode goes to the new one
  unsigned replacedMode = 0;
  unsigned replacedOwner = 0;
  unsigned replacedGroup = 0;
};
