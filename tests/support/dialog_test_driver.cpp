#include "tests/support/dialog_test_driver.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "tests/support/win_test_support.h"

namespace {

HWND findOwnDialog(const char* caption, HWND owner, HWND except) {
  wintest::WindowQuery query;
  query.caption = caption;
  query.owner = owner;
  query.except = except;
  return wintest::findWindow(query);
}

}  // namespace

bool DialogTestDriver::drive(const char* caption, const std::function<bool()>& run,
                             const std::function<void(DialogTestDriver&)>& script) {
  std::atomic<bool> finished{false};
  std::thread driverThread([&] {
    DialogTestDriver driver;
    waitFor([&] {
      if (finished.load()) return true;
      driver.dialogWindow = findOwnDialog(caption, nullptr, nullptr);
      return driver.dialogWindow != nullptr;
    });
    if (driver.dialogWindow != nullptr && !finished.load()) script(driver);
    while (!finished.load()) {
      if (driver.dialogWindow != nullptr) PostMessageA(driver.dialogWindow, WM_COMMAND, IDCANCEL, 0);
      Sleep(50);
    }
  });
  const bool result = run();
  finished = true;
  driverThread.join();
  return result;
}

std::string DialogTestDriver::text(int id) const { return wintest::windowText(control(id)); }

void DialogTestDriver::setText(int id, const std::string& text) {
  SendMessageA(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool DialogTestDriver::visible(int id) const {
  return (GetWindowLongA(control(id), GWL_STYLE) & WS_VISIBLE) != 0;
}

void DialogTestDriver::click(int id) { SendMessageA(control(id), BM_CLICK, 0, 0); }

void DialogTestDriver::command(int id, int code) {
  SendMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control(id)));
}

bool DialogTestDriver::waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  return wintest::waitFor(condition, timeoutMs);
}

HWND DialogTestDriver::findDialog(const char* caption, HWND owner, HWND except, DWORD timeoutMs) {
  HWND found = nullptr;
  waitFor([&] { return (found = findOwnDialog(caption, owner, except)) != nullptr; }, timeoutMs);
  return found;
}

namespace shell_test {

FileChunk* newMember(const Member& member) {
  auto* chunk = new FileChunk();
  if (member.name != nullptr) chunk->setName(member.name);
  chunk->setContents(reinterpret_cast<const uint8_t*>(member.contents.data()),
                     static_cast<int32_t>(member.contents.size()));
  return chunk;
}

std::string buildArchive(const std::function<void(ChunkDocument&)>& fill) {
  ChunkDocument document;
  fill(document);
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  if (GetTempFileNameA(folder, "tvx", 0, path) == 0) return std::string();
  std::string bytes;
  if (document.saveToFile(path, ChunkDocument::SaveOptions(), 0x5eed1234u)) wintest::readFile(path, &bytes);
  DeleteFileA(path);
  return bytes;
}

namespace {

// A member whose size field claims more than its record holds.
class OverclaimingMember : public FileChunk {
 public:
  bool writeBody(ChunkStream* stream) override {
    int32_t held = 0;
    const uint8_t* bytes = contents(&held);
    stream->writeInt32(held + 7);
    stream->writeString(name());
    if (held > 0) stream->writeBytes(bytes, held);
    return true;
  }
};

// A checksum record of the given body bytes, whatever they say.
class RawChecksumRecord : public Chunk {
 public:
  explicit RawChecksumRecord(std::string body) : body(std::move(body)) { setType(ChecksumChunk::kTag); }
  int32_t bodySize() override { return static_cast<int32_t>(body.size()); }
  bool writeBody(ChunkStream* stream) override {
    return stream->writeBytes(body.data(), static_cast<int32_t>(body.size())) == static_cast<int32_t>(body.size());
  }

 private:
  std::string body;
};

void putWord(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::string buildDamagedArchive(const std::vector<Member>& members, const char* target, Damage damage) {
  return buildArchive([&](ChunkDocument& document) {
    std::string listed;
    std::string changed;  // the same with the target's entry under another name (RecordDamaged)
    uint32_t entries = 0;
    for (const Member& member : members) {
      const bool isTarget = member.name != nullptr && target != nullptr && std::string(member.name) == target;
      const bool cut = isTarget && (damage == Damage::CutShort || damage == Damage::CutShortNoRecord);
      FileChunk* chunk = cut ? new OverclaimingMember() : new FileChunk();
      if (member.name != nullptr) chunk->setName(member.name);
      chunk->setContents(reinterpret_cast<const uint8_t*>(member.contents.data()),
                         static_cast<int32_t>(member.contents.size()));
      document.appendChildren(chunk);
      if (isTarget && damage == Damage::Unlisted) continue;
      const std::string name = member.name != nullptr ? member.name : "";
      uint32_t size = static_cast<uint32_t>(member.contents.size());
      uint32_t crc = Crc32::of(member.contents.data(), member.contents.size());
      if (isTarget && damage == Damage::SizeDiffers) size += 1;
      if (isTarget && damage == Damage::ContentsDiffer) crc ^= 0x00010000u;
      for (std::string* record : {&listed, &changed}) {
        std::string entryName = name;
        if (record == &changed && isTarget && !entryName.empty()) entryName[0] ^= 0x20;
        putWord(*record, static_cast<uint32_t>(entryName.size()));
        *record += entryName;
        putWord(*record, size);
        putWord(*record, crc);
      }
      ++entries;
    }
    if (damage == Damage::NoRecord || damage == Damage::CutShortNoRecord) return;
    std::string count;
    putWord(count, entries);
    listed = count + listed;
    changed = count + changed;
    const uint32_t own = Crc32::of(listed.data(), listed.size());
    std::string body = damage == Damage::RecordDamaged ? changed : listed;
    putWord(body, own);
    // Last: the record follows every member.
    document.appendChildren(new RawChecksumRecord(body));
  });
}

std::string buildArchive(const std::vector<Member>& members) {
  return buildArchive([&members](ChunkDocument& document) {
    for (const Member& member : members) document.appendChildren(newMember(member));
  });
}

Canvas::Canvas(int width, int height) : canvasWidth(width), canvasHeight(height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  memoryDc = CreateCompatibleDC(nullptr);
  void* pixels = nullptr;
  bitmap = CreateDIBSection(memoryDc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  bits = static_cast<uint32_t*>(pixels);
  previous = SelectObject(memoryDc, bitmap);
}

Canvas::~Canvas() {
  SelectObject(memoryDc, previous);
  DeleteObject(bitmap);
  DeleteDC(memoryDc);
}

uint32_t Canvas::pixel(int x, int y) const {
  GdiFlush();
  if (bits == nullptr || x < 0 || y < 0 || x >= canvasWidth || y >= canvasHeight) return 0xFFFFFFFFu;
  return bits[static_cast<size_t>(y) * static_cast<size_t>(canvasWidth) + static_cast<size_t>(x)] & 0xFFFFFFu;
}

bool Canvas::copyFrom(HDC source, int x, int y) {
  return BitBlt(memoryDc, 0, 0, canvasWidth, canvasHeight, source, x, y, SRCCOPY) != 0;
}

}  // namespace shell_test
