// The non-throwing operator new of the programs that ship (the setup program, the plug-in, the control and the
// uninstaller), replacing the runtime library's as C++ allows. The library's wraps the throwing form in a handler,
// which links the whole exception machinery into programs that never throw. These return null on failure, as the
// library's do when no new-handler is installed (the programs install none); the library's operator delete releases
// with free().
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
