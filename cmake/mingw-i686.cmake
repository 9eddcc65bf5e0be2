# Cross toolchain for the 32-bit Windows build: mingw-w64, everything linked statically so the executables need no
# MinGW runtime DLL.
#
# Two threading models of the same compiler. The programs that ship (the setup program, the plug-in, the control, the
# uninstaller) and the libraries they are made of are compiled and linked with the win32 model: its runtime calls
# only what Windows XP and Server 2003 have. The posix model's runtime (libwinpthread) imports functions of Vista and
# later, but GoogleTest and the tests need its std::mutex and std::thread: test programs switch to it through
# torvix_posix_threads() (cmake/TorvixTesting.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TORVIX_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TORVIX_MINGW_PREFIX}-gcc-win32 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TORVIX_MINGW_PREFIX}-g++-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TORVIX_MINGW_PREFIX}-windres REQUIRED)
find_program(TORVIX_POSIX_C_COMPILER NAMES ${TORVIX_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(TORVIX_POSIX_CXX_COMPILER NAMES ${TORVIX_MINGW_PREFIX}-g++-posix REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
