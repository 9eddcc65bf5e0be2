// FoundLocation: one entry of NetscapeInstallDialog's singly linked list of plug-in folders found in the registry.
// Owns its copy of the path; the dialog owns the entries and releases them (not the chain: each entry is deleted by
// the list's owner). Used on the main thread only.
#pragma once

struct FoundLocation {
  FoundLocation* next = nullptr;
  char* path = nullptr;

  FoundLocation() = default;
  ~FoundLocation() { delete[] path; }
  FoundLocation(const FoundLocation&) = delete;
  FoundLocation& operator=(const FoundLocation&) = delete;
};
