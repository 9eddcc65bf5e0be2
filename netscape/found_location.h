// FoundLocation: one entry of NetscapeInstallDialog's singly linked list of plug-in folders found in the registry.
// Owns its copy of the path, not the entries after it: the dialog owns the whole list and deletes it entry by
// entry. Used on the main thread only.
#pragma once

struct FoundLocation {
  FoundLocation* next = nullptr;
  char* path = nullptr;

  FoundLocation() = default;
  ~FoundLocation() { delete[] path; }
  FoundLocation(const FoundLocation&) = delete;
  FoundLocation& operator=(const FoundLocation&) = delete;
};
