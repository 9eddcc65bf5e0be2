#include "shell/member_pairing.h"

#include <algorithm>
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

// The order of both tables: by name ignoring case, then by exact name, then by position, so that every name group
// (ignoring case) is one run, every exact name one run within it, each in archive order.
template <typename NameOf>
void sortByName(int32_t* order, int32_t n, NameOf nameOf) {
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [&](int32_t a, int32_t b) {
    const int folded = compareIgnoringCase(nameOf(a), nameOf(b));
    if (folded != 0) return folded < 0;
    const int exact = std::strcmp(text(nameOf(a)), text(nameOf(b)));
    if (exact != 0) return exact < 0;
    return a < b;
  });
}

}  // namespace

MemberPairing::~MemberPairing() { release(); }

void MemberPairing::release() {
  delete[] members;
  delete[] verdicts;
  delete[] memberEntries;
  delete[] missingEntries;
  delete[] memberOrder;
  delete[] entryOrder;
  members = nullptr;
  verdicts = nullptr;
  memberEntries = nullptr;
  missingEntries = nullptr;
  memberOrder = nullptr;
  entryOrder = nullptr;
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
  for (const Chunk* chunk = topLevel != nullptr ? topLevel->firstChild() : nullptr; chunk != nullptr;
       chunk = chunk->nextSibling()) {
    if (chunk->isA(Tags::File) && dynamic_cast<const FileChunk*>(chunk) != nullptr) ++n;
  }
  const int32_t e = record != nullptr ? record->entryCount() : 0;
  members = new (std::nothrow) const FileChunk*[n > 0 ? n : 1];
  verdicts = new (std::nothrow) ChecksumChunk::Verdict[n > 0 ? n : 1];
  memberEntries = new (std::nothrow) const ChecksumChunk::Entry*[n > 0 ? n : 1];
  missingEntries = new (std::nothrow) const ChecksumChunk::Entry*[e > 0 ? e : 1];
  memberOrder = new (std::nothrow) int32_t[n > 0 ? n : 1];
  entryOrder = new (std::nothrow) int32_t[e > 0 ? e : 1];
  bool* answered = new (std::nothrow) bool[e > 0 ? e : 1];
  if (members == nullptr || verdicts == nullptr || memberEntries == nullptr || missingEntries == nullptr ||
      memberOrder == nullptr || entryOrder == nullptr || answered == nullptr) {
    delete[] answered;
    release();
    failed = true;
    return false;
  }
  for (const Chunk* chunk = topLevel != nullptr ? topLevel->firstChild() : nullptr; chunk != nullptr;
       chunk = chunk->nextSibling()) {
    const auto* file = chunk->isA(Tags::File) ? dynamic_cast<const FileChunk*>(chunk) : nullptr;
    if (file != nullptr) members[count++] = file;
  }
  entries = e;
  sortByName(memberOrder, count, [this](int32_t i) { return members[i]->name(); });
  sortByName(entryOrder, entries, [this](int32_t i) { return record->entry(i).name; });

  // The k-th member of an exact name against the k-th entry of that name: both runs are in archive order.
  for (int32_t i = 0; i < entries; ++i) answered[i] = false;
  int32_t m = 0;
  int32_t k = 0;
  while (m < count) {
    const char* name = members[memberOrder[m]]->name();
    while (k < entries) {
      const char* listed = record->entry(entryOrder[k]).name;
      const int folded = compareIgnoringCase(listed, name);
      if (folded > 0 || (folded == 0 && std::strcmp(text(listed), text(name)) >= 0)) break;
      ++k;
    }
    for (; m < count && std::strcmp(text(members[memberOrder[m]]->name()), text(name)) == 0; ++m) {
      const int32_t i = memberOrder[m];
      const ChecksumChunk::Entry* entry = nullptr;
      if (k < entries && std::strcmp(text(record->entry(entryOrder[k]).name), text(name)) == 0) {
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
  delete[] answered;

  // The name as the setup finds it: the member that wins it must be the one the entry that wins it describes. A
  // damaged record may have lost its later entries, so only an intact one names the winner.
  if (record == nullptr || !record->intact()) return true;
  for (int32_t first = 0; first < count;) {
    const char* name = members[memberOrder[first]]->name();
    int32_t end = first;
    int32_t winner = -1;
    for (; end < count && compareIgnoringCase(members[memberOrder[end]]->name(), name) == 0; ++end) {
      winner = std::max(winner, memberOrder[end]);
    }
    first = end;
    if (name == nullptr || *name == '\0') continue;  // a member without a name is never found
    int32_t entryFirst = 0;
    int32_t entryEnd = 0;
    entryRange(name, &entryFirst, &entryEnd);
    int32_t listedLast = -1;
    for (int32_t j = entryFirst; j < entryEnd; ++j) listedLast = std::max(listedLast, entryOrder[j]);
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

void MemberPairing::memberRange(const char* name, int32_t* first, int32_t* end) const {
  const int32_t* low = std::lower_bound(memberOrder, memberOrder + count, name, [this](int32_t i, const char* n) {
    return compareIgnoringCase(members[i]->name(), n) < 0;
  });
  const int32_t* high = std::upper_bound(low, static_cast<const int32_t*>(memberOrder + count), name, [this](const char* n, int32_t i) {
    return compareIgnoringCase(n, members[i]->name()) < 0;
  });
  *first = static_cast<int32_t>(low - memberOrder);
  *end = static_cast<int32_t>(high - memberOrder);
}

void MemberPairing::entryRange(const char* name, int32_t* first, int32_t* end) const {
  const int32_t* low = std::lower_bound(entryOrder, entryOrder + entries, name, [this](int32_t i, const char* n) {
    return compareIgnoringCase(record->entry(i).name, n) < 0;
  });
  const int32_t* high = std::upper_bound(low, static_cast<const int32_t*>(entryOrder + entries), name, [this](const char* n, int32_t i) {
    return compareIgnoringCase(n, record->entry(i).name) < 0;
  });
  *first = static_cast<int32_t>(low - entryOrder);
  *end = static_cast<int32_t>(high - entryOrder);
}

int32_t MemberPairing::find(const char* name) const {
  if (name == nullptr || failed) return -1;
  int32_t first = 0;
  int32_t end = 0;
  memberRange(name, &first, &end);
  int32_t winner = -1;
  for (int32_t j = first; j < end; ++j) {
    if (members[memberOrder[j]]->name() != nullptr) winner = std::max(winner, memberOrder[j]);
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
  entryRange(name, &first, &end);
  return first < end;
}
