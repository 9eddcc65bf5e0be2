// Where the tests find the built member files (the build's members folder, seen from Wine through drive Z:), and
// how they look up a member's exports. Header-only helpers for the payload tests; no state.
#pragma once

#include <windows.h>

#include <string>

#ifndef TORVIX_MEMBERS_DIR
#error "TORVIX_MEMBERS_DIR must name the build's members folder"
#endif

// The Windows path of the member file name, e.g. "Z:\\build\\payload\\members\\IETorv.dll".
inline std::string memberPath(const char* name) {
  std::string path = TORVIX_MEMBERS_DIR;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path + "\\" + name;
}

// The export name of module as a function pointer of type F, or null.
template <typename F>
F exportedFunction(HMODULE module, const char* name) {
  // Through the generic function pointer type, which any function pointer may be converted to and back.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
