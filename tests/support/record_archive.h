// Hand-built archives for the archive tool's tests: current-framing records in any order, under any parent index,
// as attachments, carried by a multi-stream record, cut short, and a checksum record that may disagree with the
// members; written as a version "0300" archive file through the packed-file writer. Header-only; no state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/checksum_chunk.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/four_cc.h"
#include "streams/packed_file.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_records.h"

namespace testsupport {

using test_bytes::Bytes;

// A "BIN " record as the library writes it: a child of table index `parent`, or its attachment; its body stored.
inline Bytes memberRecord(const char* name, const std::string& contents, int32_t parent, bool attachment = false) {
  FileChunk member;
  member.setName(name);
  member.setContents(reinterpret_cast<const uint8_t*>(contents.data()), static_cast<int32_t>(contents.size()));
  member.setPacking(0);
  return test_records::recordBytes(member, parent, attachment ? 1 : 0);
}

// A "BIN " record, a child of `parent`, whose size field claims `claimed` bytes while its body carries `contents`.
inline Bytes cutMemberRecord(const char* name, int32_t claimed, const std::string& contents, int32_t parent) {
  Bytes body;
  test_bytes::put32(body, static_cast<uint32_t>(claimed));
  test_bytes::put32(body, static_cast<uint32_t>(std::string(name).size()));
  test_bytes::putBytes(body, test_bytes::bytesOf(name));
  test_bytes::putBytes(body, test_bytes::bytesOf(contents));
  return test_records::record(Tags::File, parent, 0, body);
}

// A checksum record with one entry per (name, contents): that name, the contents' size and CRC-32.
inline Bytes checksumRecord(const std::vector<std::pair<std::string, std::string>>& entries) {
  ChecksumChunk record;
  for (const auto& [name, contents] : entries) {
    record.addEntry(name.c_str(), static_cast<int32_t>(contents.size()), Crc32::of(contents.data(), contents.size()));
  }
  return test_records::recordBytes(record, 0, 0);
}

// A top-level "MSTR" record carrying the records given, each whole in one block.
inline Bytes multiStreamRecord(const std::vector<Bytes>& carried) {
  return test_records::record(Tags::MultiStream, 0, 0, test_records::multiStreamBody(carried));
}

// Writes the archive file: the "INST" "0300" header, the records, "END ". False when it could not be written.
inline bool writeRecordsArchive(const std::string& path, const std::vector<Bytes>& records) {
  PackedFile file(path.c_str(), 8, Versions::V0300);
  if (!file.isOpen()) return false;
  Bytes bytes = test_bytes::bytesOf("INST");
  test_bytes::put32(bytes, Versions::V0300);
  for (const Bytes& record : records) test_bytes::putBytes(bytes, record);
  test_bytes::put32(bytes, Tags::End);
  const int32_t count = static_cast<int32_t>(bytes.size());
  return file.write(bytes.data(), 1, count) == count && file.finish();
}

}  // namespace testsupport
