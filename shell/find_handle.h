// FindHandle: holds one FindFirstFileA search handle and closes it when it goes out of scope. Owned by the function
// that started the search; used by one thread.
#pragma once

#include <windows.h>

class FindHandle {
 public:
  explicit FindHandle(HANDLE search) : search(search) {}
  ~FindHandle() {
    if (valid()) FindClose(search);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  bool valid() const { return search != INVALID_HANDLE_VALUE && search != nullptr; }
  HANDLE handle() const { return search; }

 private:
  HANDLE search;
};
