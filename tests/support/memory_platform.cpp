/*
 * Keeps a file system and a registry in two ordered maps whose keys are lower-case full paths,
 * while each entry remembers its spelling for listings. The product reaches them through the
 * Platform calls, many of which first pass faulted(), which counts them and can make a chosen one
 * fail. Tests fill and inspect the same maps through helpers such as putFile, readString and
 * snapshot. Open files and registry handles hold a path, not a pointer, and look their entry up
 * again at each use.
 */
#include "tests/support/memory_platform.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Changes only A to Z and never the length, so an offset found in a lower-case path also fits the
// path as written; enumKey relies on that.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// HKEY_CLASSES_ROOT is placed under HKLM, so a class written through one root is found through the
// other. An empty result tells resolve() to look for an opened handle instead.
std::string rootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_CLASSES_ROOT) return "HKLM\\SOFTWARE\\Classes";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  return std::string();
}

// A null name and an empty name both mean the key's default value.
std::string valueKey(const char* name) { return name != nullptr ? lower(name) : std::string(); }

// Gives 0 and writes nothing when text and terminator do not fit: "abc" needs room for 4, and then
// returns 3, or 4 with `countTerminator`.
LONG copyOut(const std::string& text, DWORD room, char* out, bool countTerminator) {
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (needed > room) return 0;
  memcpy(out, text.c_str(), needed);
  return static_cast<LONG>(countTerminator ? needed : needed - 1);
}

// A path as written, with "/" read as "\" and doubled or trailing separators dropped, as the machine reads it.
std::string tidy(const std::string& path) {
  // "C:/WINDOWS//system32/" becomes "C:\WINDOWS\system32", and "C:\" becomes "C:", the form
  // isDriveRoot expects.
  std::string out;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  while (out.size() > 2 && out.back() == '\\') out.pop_back();
  return out;
}

// The form in which `nodes` is keyed; a lookup with any other spelling would miss the entry.
std::string normal(const std::string& path) { return lower(tidy(path)); }

// "c:" and the like.
bool isDriveRoot(const std::string& normalPath) {
  // Drive roots have no node of their own, so callers must ask this before they take a missing
  // node for a missing folder.
  return normalPath.size() == 2 && normalPath[1] == ':' && normalPath[0] >= 'a' && normalPath[0] <= 'z';
}

std::string parentOf(const std::string& normalPath) {
  const size_t at = normalPath.rfind('\\');
  return at == std::string::npos ? std::string() : normalPath.substr(0, at);
}

// The wildcard match of FindFirstFileA's name part: "*" any run of characters, "?" any one.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // A star first tries to match nothing, then swallows one character and tries again, so "NP*.dll"
  // finds "NPTorvixP.dll".
  if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
  if (*name == '\0') return false;
  if (*pattern != '?' && lower(std::string(1, *pattern)) != lower(std::string(1, *name))) return false;
  return matches(pattern + 1, name + 1);
}

FILETIME now() {
  // Turns seconds since 1970 into the 100-nanosecond ticks since 1601 of a FILETIME. The clock has
  // whole seconds, so two writes within one second may carry the same time.
  const uint64_t ticks = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

}  // namespace

// A file open on the platform: its node by name (a removed node makes its writes fail).
class MemoryPlatform::MemoryFile : public PlatformFile {
 public:
  MemoryFile(MemoryPlatform& platform, const std::string& node, bool writes, bool text)
      : platform(platform), name(node), writes(writes), text(text) {}
  size_t write(const void* bytes, size_t count) override {
    if (!writes) return 0;
    return platform.write(name, text, bytes, count);
  }
  bool read(void* bytes, size_t room, size_t* got) override {
    *got = 0;
    // Looked up at each call, because the node may have been removed since the file was opened.
    const Node* held = platform.node(name);
    if (writes || held == nullptr) return false;
    // At the end of the file the read still succeeds, with `*got` 0: ten bytes read with room for
    // 4 come as 4, 4, 2 and then 0.
    const size_t left = held->bytes.size() > offset ? held->bytes.size() - offset : 0;
    *got = left < room ? left : room;
    memcpy(bytes, held->bytes.data() + offset, *got);
    offset += *got;
    return true;
  }
  void loseWrites() {
    Node* held = platform.node(name);
    if (writes && held != nullptr) held->bytes.clear();
  }
  int close() override {
    // The platform's total goes down even if the node is gone; the node's own count can only be
    // lowered while it exists.
    Node* held = platform.node(name);
    if (held != nullptr) --held->openCount;
    --platform.openCount;
    return 0;
  }

 private:
  MemoryPlatform& platform;
  std::string name;
  bool writes;
  bool text;
  size_t offset = 0;
};

MemoryPlatform::MemoryPlatform() = default;
MemoryPlatform::~MemoryPlatform() = default;

const char* MemoryPlatform::callName(Call call) {
  // Indexed by the value of Call, so the names must stay in the order of that enumeration.
  static const char* const names[kCallKinds] = {"OpenFile",     "WriteFile", "CloseFile", "RemoveFile",
                                                "CreateFolder", "RemoveFolder", "OpenKey", "CreateKey",
                                                "SetValue",     "DeleteKey", "DeleteValue", "StartProgram"};
  return names[static_cast<int>(call)];
}

void MemoryPlatform::failCall(Call call, int number, Failure how) {
  faultSet = true;
  faultCall = call;
  // `number` counts from now, while faulted() compares totals: after 3 calls of this kind, a
  // `number` of 2 sets 5.
  faultNumber = calls(call) + number;
  faultHow = how;
  struck = false;
  diskFull = false;
}

// Leaves `struck` as it is, so a test can still ask afterwards whether the fault happened.
void MemoryPlatform::clearFault() {
  faultSet = false;
  diskFull = false;
}

// The armed fault goes too, since its number was reckoned from the old counts.
void MemoryPlatform::resetCounts() {
  for (int& count : counts) count = 0;
  faultSet = false;
}

bool MemoryPlatform::faulted(Call call) {
  // Counts before it looks for a fault, so the first call is number 1 and calls are counted with
  // no fault set. The number fits only once; later calls of the kind succeed again unless the disk
  // has become full.
  const int number = ++counts[static_cast<int>(call)];
  if (!faultSet || call != faultCall || number != faultNumber) return false;
  struck = true;
  return true;
}

MemoryPlatform::Node* MemoryPlatform::node(const std::string& path) {
  auto found = nodes.find(normal(path));
  return found != nodes.end() ? &found->second : nullptr;
}

const MemoryPlatform::Node* MemoryPlatform::node(const std::string& path) const {
  auto found = nodes.find(normal(path));
  return found != nodes.end() ? &found->second : nullptr;
}

// A path without a separator has no parent and is refused; a drive root counts as a folder for
// every letter.
bool MemoryPlatform::parentIsFolder(const std::string& path) const {
  const std::string parent = parentOf(normal(path));
  if (parent.empty()) return false;
  if (isDriveRoot(parent)) return true;
  const Node* held = node(parent);
  return held != nullptr && held->folder;
}

size_t MemoryPlatform::write(const std::string& name, bool text, const void* bytes, size_t count) {
  const bool fails = faulted(Call::WriteFile);
  Node* held = node(name);
  if (held == nullptr) return 0;
  // A full disk lasts: this write and all later ones to any file store nothing until clearFault()
  // or a new failCall().
  if (fails && faultHow == Failure::DiskFull) diskFull = true;
  if (diskFull) return 0;
  size_t stored = count;
  // A short write keeps half, rounded down, so 9 bytes store 4; another failure stores none.
  if (fails) stored = faultHow == Failure::ShortWrite ? count / 2 : 0;
  const char* from = static_cast<const char*>(bytes);
  for (size_t i = 0; i < stored; ++i) {
    // Text mode stores "\r\n" for "\n". The result counts only the caller's bytes, so "a\n"
    // returns 2 although 3 are stored.
    if (text && from[i] == '\n') held->bytes += '\r';
    held->bytes += from[i];
  }
  held->written = now();
  return stored;
}

PlatformFile* MemoryPlatform::openFile(const char* path, const char* mode) {
  if (faulted(Call::OpenFile)) return nullptr;
  const std::string name = normal(path);
  Node* held = node(name);
  const bool writes = std::strchr(mode, 'w') != nullptr;
  const bool text = std::strchr(mode, 'b') == nullptr;
  if (!writes) {
    // Only binary reading is offered; a mode without "b" fails here even when the file exists.
    if (text || held == nullptr || held->folder) return nullptr;
  } else {
    // Opening for writing needs the file to itself: a folder, a read-only file or one that is
    // already open is refused.
    if (held != nullptr && (held->folder || held->readOnly || held->openCount > 0)) return nullptr;
    if (held == nullptr) {
      if (isDriveRoot(name) || !parentIsFolder(name)) return nullptr;
      held = &nodes[name];
      // Set only for a new node, so a rewritten file keeps the spelling it was created with.
      held->path = tidy(path);
    }
    // The old content is lost as soon as the file is opened, even if nothing is written
    // afterwards.
    held->bytes.clear();
    held->written = now();
  }
  ++held->openCount;
  ++openCount;
  return new MemoryFile(*this, name, writes, text);
}

PlatformFile* MemoryPlatform::openSharedForReading(const char* path) {
  // Counts as OpenFile like openFile(), so a fault number set for that call runs across both.
  if (faulted(Call::OpenFile)) return nullptr;
  Node* held = node(path);
  if (held == nullptr || held->folder) return nullptr;
  ++held->openCount;
  ++openCount;
  return new MemoryFile(*this, normal(path), false, false);
}

int MemoryPlatform::closeFile(PlatformFile* file) {
  // The fault is decided first, because loseWrites() must work on the file before the base class
  // closes it.
  const bool fails = faulted(Call::CloseFile);
  // As the runtime's buffered stream: a close that fails has not written what was still buffered, here all of it.
  if (fails) static_cast<MemoryFile*>(file)->loseWrites();
  const int status = Platform::closeFile(file);
  return fails ? EOF : status;
}

int MemoryPlatform::removeFile(const char* path) {
  if (faulted(Call::RemoveFile)) return -1;
  const std::string name = normal(path);
  Node* held = node(name);
  // An open file cannot be deleted, as on Windows, so callers must close it first.
  if (held == nullptr || held->folder || held->readOnly || held->openCount > 0) return -1;
  nodes.erase(name);
  return 0;
}

bool MemoryPlatform::createFolder(const char* path) {
  if (faulted(Call::CreateFolder)) return false;
  const std::string name = normal(path);
  // Makes one level only and fails for a name already in use, be it file or folder; makeFolders()
  // is the one that builds a whole chain.
  if (isDriveRoot(name) || node(name) != nullptr || !parentIsFolder(name)) return false;
  Node& made = nodes[name];
  made.path = tidy(path);
  made.folder = true;
  return true;
}

bool MemoryPlatform::removeFolder(const char* path) {
  if (faulted(Call::RemoveFolder)) return false;
  const std::string name = normal(path);
  Node* held = node(name);
  if (held == nullptr || !held->folder) return false;
  // Whatever lies below sorts together from this prefix on, so looking at one entry is enough. The
  // separator keeps "c:\windows2" from counting as content of "c:\windows".
  auto below = nodes.lower_bound(name + "\\");
  if (below != nodes.end() && below->first.compare(0, name.size() + 1, name + "\\") == 0) return false;
  nodes.erase(name);
  return true;
}

void MemoryPlatform::forEachFile(const char* pattern,
                                 void (*found)(Platform& platform, const char* name, void* context), void* context) {
  const std::string tidied = tidy(pattern);
  const size_t at = tidied.rfind('\\');
  if (at == std::string::npos) return;
  const std::string folder = normal(tidied.substr(0, at));
  const std::string namePattern = tidied.substr(at + 1);
  // Names first, then the calls: `found` may delete the file it is given.
  std::vector<std::string> names;
  // Takes direct children only and skips deeper paths. Folders are not filtered out, so `found`
  // can receive their names too.
  for (auto entry = nodes.lower_bound(folder + "\\"); entry != nodes.end(); ++entry) {
    if (entry->first.compare(0, folder.size() + 1, folder + "\\") != 0) break;
    if (entry->first.find('\\', folder.size() + 1) != std::string::npos) continue;
    const std::string name = entry->second.path.substr(entry->second.path.rfind('\\') + 1);
    if (matches(namePattern.c_str(), name.c_str())) names.push_back(name);
  }
  // `found` gets the bare name without its folder. The list is not renewed between calls, so what
  // one call adds is not visited.
  for (const std::string& name : names) found(*this, name.c_str(), context);
}

bool MemoryPlatform::fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) {
  const std::string name = normal(path);
  const Node* held = node(name);
  memset(attributes, 0, sizeof *attributes);
  if (isDriveRoot(name)) {
    attributes->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return true;
  }
  if (held == nullptr) return false;
  DWORD flags = 0;
  if (held->folder) flags |= FILE_ATTRIBUTE_DIRECTORY;
  if (held->readOnly) flags |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is used just when no other flag is set.
  attributes->dwFileAttributes = flags != 0 ? flags : FILE_ATTRIBUTE_NORMAL;
  attributes->ftCreationTime = held->written;
  attributes->ftLastAccessTime = held->written;
  attributes->ftLastWriteTime = held->written;
  attributes->nFileSizeLow = static_cast<DWORD>(held->bytes.size());
  return true;
}

bool MemoryPlatform::makeFolders(const std::string& path) {
  const std::string tidied = tidy(path);
  // Walks the path from the left: "C:\A\B" gives "C:", "C:\A" and "C:\A\B". If a file is in the
  // way it stops with false, and the folders made before that stay.
  for (size_t at = tidied.find('\\'); ; at = tidied.find('\\', at + 1)) {
    const std::string part = at == std::string::npos ? tidied : tidied.substr(0, at);
    const std::string name = normal(part);
    if (!isDriveRoot(name)) {
      Node* held = node(name);
      if (held != nullptr && !held->folder) return false;
      if (held == nullptr) {
        Node& made = nodes[name];
        made.path = part;
        made.folder = true;
      }
    }
    if (at == std::string::npos) return true;
  }
}

// Sets up a file without counting calls and without heeding the read-only flag or open files,
// unlike a write through openFile().
bool MemoryPlatform::putFile(const std::string& path, const std::string& bytes) {
  const std::string name = normal(path);
  // Uses the tidied path, not the lower-case one, so that new folders keep their capitals.
  if (!makeFolders(parentOf(tidy(path)))) return false;
  Node* held = node(name);
  if (held != nullptr && held->folder) return false;
  Node& made = nodes[name];
  if (made.path.empty()) made.path = tidy(path);
  made.bytes = bytes;
  made.written = now();
  return true;
}

bool MemoryPlatform::setReadOnly(const std::string& path, bool readOnly) {
  Node* held = node(path);
  if (held == nullptr || held->folder) return false;
  held->readOnly = readOnly;
  return true;
}

bool MemoryPlatform::fileExists(const std::string& path) const {
  const Node* held = node(path);
  return held != nullptr && !held->folder;
}

bool MemoryPlatform::folderExists(const std::string& path) const {
  const Node* held = node(path);
  return isDriveRoot(normal(path)) || (held != nullptr && held->folder);
}

// A missing file and an empty one look alike here; fileExists() tells them apart.
std::string MemoryPlatform::fileBytes(const std::string& path) const {
  const Node* held = node(path);
  return held != nullptr && !held->folder ? held->bytes : std::string();
}

// Needs no platform, so a test can work out the line a file should have and look for it in
// files().
std::string MemoryPlatform::fileLine(const std::string& path, const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
  // change the hash.
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return path + " (" + std::to_string(bytes.size()) + " bytes, " + std::to_string(hash) + ")";
}

std::vector<std::string> MemoryPlatform::files() const {
  std::vector<std::string> lines;
  for (const auto& entry : nodes) {
    // The closing separator tells a folder from a file in the listing.
    lines.push_back(entry.second.folder ? entry.second.path + "\\" : fileLine(entry.second.path, entry.second.bytes));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Gives the full key twice: `path` in lower case for lookups and `written` for display.
// HKEY_CLASSES_ROOT with "CLSID" yields "HKLM\SOFTWARE\Classes\CLSID" as `written`.
bool MemoryPlatform::resolve(HKEY parent, const char* subKey, std::string* path, std::string* written) const {
  std::string base = rootName(parent);
  if (base.empty()) {
    auto open = handles.find(parent);
    if (open == handles.end()) return false;
    // The key behind an open handle must still exist, because at() throws otherwise.
    base = keys.at(open->second).path;
  }
  *written = base;
  if (subKey != nullptr && subKey[0] != '\0') *written += std::string("\\") + subKey;
  *path = lower(*written);
  return true;
}

// Expects `path` in lower case already. Only the listed key itself is denied, not the keys below
// it.
bool MemoryPlatform::denied(const std::string& path) const {
  for (const std::string& key : deniedKeys) {
    if (lower(key) == path) return true;
  }
  return false;
}

const MemoryPlatform::Key* MemoryPlatform::find(const std::string& path) const {
  auto found = keys.find(lower(path));
  return found != keys.end() ? &found->second : nullptr;
}

// Each opening gets its own number, even for the same key, so closing one handle leaves the others
// usable.
HKEY MemoryPlatform::newHandle(const std::string& path) {
  HKEY handle = reinterpret_cast<HKEY>(nextHandle);
  nextHandle += 4;
  handles[handle] = path;
  return handle;
}

LONG MemoryPlatform::openKey(HKEY parent, const char* subKey, REGSAM, HKEY* key) {
  // The access rights asked for are ignored; only `deniedKeys` and a set fault refuse access. On
  // failure `*key` is left untouched.
  if (faulted(Call::OpenKey)) return ERROR_ACCESS_DENIED;
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  if (denied(path)) return ERROR_ACCESS_DENIED;
  if (keys.count(path) == 0) return ERROR_FILE_NOT_FOUND;
  *key = newHandle(path);
  return ERROR_SUCCESS;
}

LONG MemoryPlatform::createKey(HKEY parent, const char* subKey, REGSAM, HKEY* key) {
  if (faulted(Call::CreateKey)) return ERROR_ACCESS_DENIED;
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  if (denied(path)) return ERROR_ACCESS_DENIED;
  // Every key on the way exists afterwards, each named as first written.
  for (size_t at = written.find('\\'); at != std::string::npos; at = written.find('\\', at + 1)) {
    // For "HKLM\Software\Torvix" the loop makes "HKLM" and "HKLM\Software", and the code after it
    // the last part. Existing keys keep their values and spelling.
    const std::string above = written.substr(0, at);
    Key& made = keys[lower(above)];
    if (made.path.empty()) made.path = above;
  }
  Key& made = keys[path];
  if (made.path.empty()) made.path = written;
  *key = newHandle(path);
  return ERROR_SUCCESS;
}

LONG MemoryPlatform::closeKey(HKEY key) { return handles.erase(key) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

LONG MemoryPlatform::queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  const Key& held = keys.at(open->second);
  auto value = held.values.find(valueKey(name));
  if (value == held.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->second.type;
  const DWORD needed = static_cast<DWORD>(value->second.bytes.size());
  // Without a buffer only the size is reported, so a caller can ask first and then read.
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // Too little room reports the size needed and copies nothing. A string's bytes come back as
  // stored; no terminator is added.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(data, value->second.bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG MemoryPlatform::setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  if (faulted(Call::SetValue)) return ERROR_ACCESS_DENIED;
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  Key& held = keys.at(open->second);
  // Exactly `size` bytes are kept, so a string has its terminator only if the caller counted it.
  held.values[valueKey(name)] = {type, std::string(reinterpret_cast<const char*>(data), size)};
  // The spelling of a value's name follows the latest write, whereas a key keeps its first. Both
  // maps must hold the same names, since snapshot() looks each value up in `names`.
  held.names[valueKey(name)] = name != nullptr ? name : "";
  return ERROR_SUCCESS;
}

LONG MemoryPlatform::deleteValue(HKEY key, const char* name) {
  if (faulted(Call::DeleteValue)) return ERROR_ACCESS_DENIED;
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  Key& held = keys.at(open->second);
  held.names.erase(valueKey(name));
  return held.values.erase(valueKey(name)) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG MemoryPlatform::deleteKey(HKEY parent, const char* subKey) {
  if (faulted(Call::DeleteKey)) return ERROR_ACCESS_DENIED;
  std::string path, written;
  if (!resolve(parent, subKey, &path, &written)) return ERROR_INVALID_HANDLE;
  if (keys.count(path) == 0) return ERROR_FILE_NOT_FOUND;
  auto below = keys.lower_bound(path + "\\");
  // A key with sub-keys is refused, as RegDeleteKey does on Windows NT, so a tree has to be
  // deleted from the bottom up.
  if (below != keys.end() && below->first.compare(0, path.size() + 1, path + "\\") == 0) return ERROR_ACCESS_DENIED;
  keys.erase(path);
  return ERROR_SUCCESS;
}

LONG MemoryPlatform::enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) {
  auto open = handles.find(key);
  if (open == handles.end()) return ERROR_INVALID_HANDLE;
  const std::string prefix = open->second + "\\";
  // The index counts direct sub-keys in sorted order and is worked out afresh at each call. After
  // a deletion the later ones move up, so a loop that deletes as it goes must ask for the same
  // index again.
  DWORD seen = 0;
  for (auto at = keys.lower_bound(prefix); at != keys.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    if (at->first.find('\\', prefix.size()) != std::string::npos) continue;  // not a direct sub-key
    if (seen++ != index) continue;
    const std::string child = at->second.path.substr(prefix.size());
    // `*nameSize` comes in as the room with terminator and goes out as the length without it.
    const LONG length = copyOut(child, *nameSize, name, false);
    if (length == 0) return ERROR_MORE_DATA;
    *nameSize = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_ITEMS;
}

LONG MemoryPlatform::flushKey(HKEY) { return ERROR_SUCCESS; }

DWORD MemoryPlatform::environment(const char* name, char* value, DWORD room) {
  auto found = variables.find(name);
  if (found == variables.end()) return 0;
  const DWORD needed = static_cast<DWORD>(found->second.size()) + 1;
  // As GetEnvironmentVariableA: the length without terminator, or the room needed with it.
  if (needed > room) return needed;
  memcpy(value, found->second.c_str(), needed);
  return needed - 1;
}

UINT MemoryPlatform::windowsFolder(char* folder, UINT room) {
  // Follows the same convention as environment(): a result above `room` is the size needed, and
  // `folder` is left alone.
  if (windows.size() + 1 > room) return static_cast<UINT>(windows.size() + 1);
  memcpy(folder, windows.c_str(), windows.size() + 1);
  return static_cast<UINT>(windows.size());
}

UINT MemoryPlatform::systemFolder(char* folder, UINT room) {
  if (system.size() + 1 > room) return static_cast<UINT>(system.size() + 1);
  memcpy(folder, system.c_str(), system.size() + 1);
  return static_cast<UINT>(system.size());
}

DWORD MemoryPlatform::shortPathName(const char* path, char* shortPath, DWORD room) {
  // Every path is its own short form here.
  const size_t length = strlen(path);
  if (length + 1 > room) return static_cast<DWORD>(length + 1);
  memcpy(shortPath, path, length + 1);
  return static_cast<DWORD>(length);
}

bool MemoryPlatform::runAndWait(const char* program, char* commandLine) {
  // A start that a fault prevents is not recorded, but one refused through `programsStart` is.
  // Nothing is really run.
  if (faulted(Call::StartProgram)) return false;
  runs.push_back({program, commandLine});
  return programsStart;
}

int MemoryPlatform::messageBox(HWND, const char* text, const char* caption, UINT style) {
  boxes.push_back({text, caption, style});
  // The low four bits of the style choose the buttons; a yes/no box gets the test's answer and any
  // other gets OK.
  return (style & 0xFu) == MB_YESNO ? yesNoAnswer : IDOK;
}

void MemoryPlatform::putString(const std::string& key, const char* name, const std::string& text) {
  const Quiet quiet(*this);
  HKEY handle = nullptr;
  // A key that does not begin with "HKCU\" is taken as HKLM and loses its first five characters
  // all the same, so it must be given with "HKLM\" in front.
  HKEY root = key.compare(0, 5, "HKCU\\") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  if (createKey(root, key.substr(5).c_str(), KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  // The size includes the terminator, which readString() takes off again.
  setValue(handle, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  closeKey(handle);
}

void MemoryPlatform::putDword(const std::string& key, const char* name, DWORD value) {
  const Quiet quiet(*this);
  HKEY handle = nullptr;
  HKEY root = key.compare(0, 5, "HKCU\\") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  if (createKey(root, key.substr(5).c_str(), KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  setValue(handle, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  closeKey(handle);
}

bool MemoryPlatform::keyExists(const std::string& key) const { return find(key) != nullptr; }

bool MemoryPlatform::readString(const std::string& key, const char* name, std::string* text) const {
  const Key* held = find(key);
  if (held == nullptr) return false;
  auto value = held->values.find(valueKey(name));
  // A value of another type counts as absent, and `*text` is then left as it was.
  if (value == held->values.end() || value->second.type != REG_SZ) return false;
  *text = value->second.bytes;
  if (!text->empty() && text->back() == '\0') text->pop_back();
  return true;
}

bool MemoryPlatform::readDword(const std::string& key, const char* name, DWORD* number) const {
  const Key* held = find(key);
  if (held == nullptr) return false;
  auto value = held->values.find(valueKey(name));
  // The size is checked as well as the type, since setValue() stores a REG_DWORD of any length.
  if (value == held->values.end() || value->second.type != REG_DWORD || value->second.bytes.size() != 4) return false;
  memcpy(number, value->second.bytes.data(), 4);
  return true;
}

std::vector<std::string> MemoryPlatform::keysBelow(const std::string& key) const {
  std::vector<std::string> found;
  const std::string path = lower(key);
  for (const auto& entry : keys) {
    // The separator in the comparison keeps out neighbours that merely begin with the same
    // letters.
    if (entry.first == path || entry.first.compare(0, path.size() + 1, path + "\\") == 0) {
      found.push_back(entry.second.path);
    }
  }
  return found;
}

std::vector<std::string> MemoryPlatform::snapshot() const {
  std::vector<std::string> lines;
  for (const auto& entry : keys) {
    // The key has a line of its own, so one without values still shows and its removal is noticed.
    lines.push_back(entry.second.path);
    for (const auto& value : entry.second.values) {
      // Path, name, type number and raw bytes; the default value has nothing between its two bars,
      // and a string's terminator remains in the line.
      lines.push_back(entry.second.path + "|" + entry.second.names.at(value.first) + "|" +
                      std::to_string(value.second.type) + "|" + value.second.bytes);
    }
  }
  // The map is ordered by lower-case path, so the lines as written need their own sorting.
  std::sort(lines.begin(), lines.end());
  return lines;
}
