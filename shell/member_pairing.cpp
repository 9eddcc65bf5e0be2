#include "shell/member_pairing.h"

#include <cstring>
#include <new>

#include "chunks/chunk.h"
#include "shell/file_chunk.h"
#include "streams/four_cc.h"

namespace {

// An absent name is the empty one, as the entries pair them.
const char* text(const char* name) { return name != nullptr ? name : ""; }

unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Orders names as the setup compares them: ASCII letters without regard to case, every other byte as it is.
int compareIgnoringCase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(text(a));
  const auto* y = reinterpret_cast<const unsigned char*>(text(b));
  for (;; ++x, ++y) {
    const unsigned char p = lowerAscii(*x);
    const unsigned char q = lowerAscii(*y);
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

// The name of position i of one of the two tables.
using NameOf = const char* (*)(const void* table, int32_t i);

const char* memberName(const void* table, int32_t i) { return static_cast<const FileChunk* const*>(table)[i]->name(); }
const char* entryName(const void* table, int32_t i) {
  return static_cast<const ChecksumChunk*>(table)->entry(i).name;
}

// The order of both tables: by name ignoring case, then by exact name, then by position, so that every name group
// (ignoring case) is one run, every exact name one run within it, each in archive order.
int compareNames(const char* a, const char* b) {
  const int folded = compareIgnoringCase(a, b);
  return folded != 0 ? folded : std::strcmp(text(a), text(b));
}

bool before(NameOf nameOf, const void* table, int32_t a, int32_t b) {
  const int order = compareNames(nameOf(table, a), nameOf(table, b));
  return order != 0 ? order < 0 : a < b;
}

// Heap sort: in place, O(n log n) whatever the names, and one small function for both tables.
void sortByName(int32_t* order, int32_t n, NameOf nameOf, const void* table) {
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  auto siftDown = [&](int32_t root, int32_t end) {
    for (int32_t child = 2 * root + 1; child < end; child = 2 * root + 1) {
      if (child + 1 < end && before(nameOf, table, order[child], order[child + 1])) ++child;
      if (!before(nameOf, table, order[root], order[child])) return;
      const int32_t swapped = order[root];
      order[root] = order[child];
      order[child] = swapped;
      root = child;
    }
  };
  for (int32_t i = n / 2 - 1; i >= 0; --i) siftDown(i, n);
  for (int32_t end = n - 1; end > 0; --end) {
    const int32_t largest = order[0];
    order[0] = order[end];
    order[end] = largest;
    siftDown(0, end);
  }
}

// The positions [first, end) of `order` (n positions, sorted as above) whose names equal `name` ignoring case.
void nameRange(const int32_t* order, int32_t n, NameOf nameOf, const void* table, const char* name, int32_t* first,
               int32_t* end) {
  int32_t low = 0;
  int32_t high = n;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (compareIgnoringCase(nameOf(table, order[middle]), name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  int32_t last = low;
  while (last < n && compareIgnoringCase(nameOf(table, order[last]), name) == 0) ++last;
  *first = low;
  *end = last;
}

}  // namespace

MemberPairing::~MemberPairing() { release(); }

void MemberPairing::release() {
  delete[] block;
  block = nullptr;
  count = 0;
  entries = 0;
  missed = 0;
}

bool MemberPairing::pair(const Chunk* topLevel, const ChecksumChunk* checksums) {
  release();
  record = checksums;
  failed = false;
  condemned = false;
  int32_t n = 0;
  // At most this many members (the tables are filled below with those that really are file chunks).
  for (const Chunk* chunk = topLevel != nullptr ? topLevel->firstChild() : nullptr; chunk != nullptr;
       chunk = chunk->nextSibling()) {
    if (chunk->isA(Tags::File)) ++n;
  }
  const int32_t e = record != nullptr ? record->entryCount() : 0;
  // Every table in one block: per member its pointer, verdict, entry and place in the order; per entry its place in
  // the order, its place among the missing and whether a member answers it.
  const uint64_t bytes = static_cast<uint64_t>(n) * (2 * sizeof(void*) + sizeof(ChecksumChunk::Verdict) + 4) +
                         static_cast<uint64_t>(e) * (sizeof(void*) + 4 + sizeof(bool));
  block = bytes <= 0x7FFFFFFFu ? new (std::nothrow) uint8_t[bytes > 0 ? static_cast<size_t>(bytes) : 1] : nullptr;
  if (block == nullptr) {
    failed = true;
    return false;
  }
  uint8_t* next = block;
  auto carve = [&next](size_t size) {
    uint8_t* at = next;
    next += size;
    return at;
  };
  members = reinterpret_cast<const FileChunk**>(carve(sizeof(void*) * static_cast<size_t>(n)));
  memberEntries = reinterpret_cast<const ChecksumChunk::Entry**>(carve(sizeof(void*) * static_cast<size_t>(n)));
  missingEntries = reinterpret_cast<const ChecksumChunk::Entry**>(carve(sizeof(void*) * static_cast<size_t>(e)));
  verdicts = reinterpret_cast<ChecksumChunk::Verdict*>(carve(sizeof(ChecksumChunk::Verdict) * static_cast<size_t>(n)));
  memberOrder = reinterpret_cast<int32_t*>(carve(4 * static_cast<size_t>(n)));
  entryOrder = reinterpret_cast<int32_t*>(carve(4 * static_cast<size_t>(e)));
  bool* answered = reinterpret_cast<bool*>(carve(sizeof(bool) * static_cast<size_t>(e)));
  for (const Chunk* chunk = topLevel != nullptr ? topLevel->firstChild() : nullptr; chunk != nullptr;
       chunk = chunk->nextSibling()) {
    const auto* file = chunk->isA(Tags::File) ? dynamic_cast<const FileChunk*>(chunk) : nullptr;
    if (file != nullptr) members[count++] = file;
  }
  entries = e;
  sortByName(memberOrder, count, memberName, members);
  sortByName(entryOrder, entries, entryName, record);

  // The k-th member of an exact name against the k-th entry of that name: both runs are in archive order.
  for (int32_t i = 0; i < entries; ++i) answered[i] = false;
  int32_t m = 0;
  int32_t k = 0;
  while (m < count) {
    const char* name = members[memberOrder[m]]->name();
    while (k < entries && compareNames(record->entry(entryOrder[k]).name, name) < 0) ++k;
    for (; m < count && compareNames(members[memberOrder[m]]->name(), name) == 0; ++m) {
      const int32_t i = memberOrder[m];
      const ChecksumChunk::Entry* entry = nullptr;
      if (k < entries && compareNames(record->entry(entryOrder[k]).name, name) == 0) {
        answered[entryOrder[k]] = true;
        entry = &record->entry(entryOrder[k++]);
      }
      memberEntries[i] = entry;
      verdicts[i] = ChecksumChunk::judge(*members[i], record, entry);
    }
  }
  for (int32_t i = 0; i < entries; ++i) {
    if (!answered[i]) missingEntries[missed++] = &record->entry(i);
  }

  // The name as the setup finds it: the member that wins it must be the one the entry that wins it describes. A
  // damaged record may have lost its later entries, so only an intact one names the winner.
  if (record == nullptr || !record->intact()) return true;
  for (int32_t first = 0; first < count;) {
    const char* name = members[memberOrder[first]]->name();
    int32_t end = first;
    int32_t winner = -1;
    for (; end < count && compareIgnoringCase(members[memberOrder[end]]->name(), name) == 0; ++end) {
      if (memberOrder[end] > winner) winner = memberOrder[end];
    }
    first = end;
    if (name == nullptr || *name == '\0') continue;  // a member without a name is never found
    int32_t entryFirst = 0;
    int32_t entryEnd = 0;
    nameRange(entryOrder, entries, entryName, record, name, &entryFirst, &entryEnd);
    int32_t listedLast = -1;
    for (int32_t j = entryFirst; j < entryEnd; ++j) {
      if (entryOrder[j] > listedLast) listedLast = entryOrder[j];
    }
    const ChecksumChunk::Entry* last = listedLast >= 0 ? &record->entry(listedLast) : nullptr;
    if (memberEntries[winner] != nullptr && memberEntries[winner] != last &&
        !ChecksumChunk::isDamaged(verdicts[winner])) {
      verdicts[winner] = ChecksumChunk::Verdict::ListedAsAnother;
      memberEntries[winner] = last;
    }
  }
  return true;
}

void MemberPairing::condemnAll() {
  condemned = true;
  for (int32_t i = 0; i < count; ++i) verdicts[i] = ChecksumChunk::Verdict::SealBroken;
}

int32_t MemberPairing::find(const char* name) const {
  if (name == nullptr || failed) return -1;
  int32_t first = 0;
  int32_t end = 0;
  nameRange(memberOrder, count, memberName, members, name, &first, &end);
  int32_t winner = -1;
  for (int32_t j = first; j < end; ++j) {
    if (members[memberOrder[j]]->name() != nullptr && memberOrder[j] > winner) winner = memberOrder[j];
  }
  return winner;
}

bool MemberPairing::nameDamaged(const char* name) const {
  if (failed || condemned) return true;
  const int32_t winner = find(name);
  if (winner >= 0) return ChecksumChunk::isDamaged(verdicts[winner]);
  if (name == nullptr || *name == '\0') return false;
  int32_t first = 0;
  int32_t end = 0;
  nameRange(entryOrder, entries, entryName, record, name, &first, &end);
  return first < end;
}
