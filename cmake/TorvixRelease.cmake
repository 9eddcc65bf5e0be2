# The release build of TorvixSetup.exe (preset "release"): size-optimised and stripped, the same bytes from the same
# sources in any folder, signed with Authenticode, with its SHA-256 sum and a report of where its bytes go.
#
# Included twice from the top CMakeLists.txt: first, before any target, for the compile and link options; then, once
# TorvixSetup is defined, with TORVIX_RELEASE_STEPS set, for the signing, the sums, the report and the checks.

if(NOT TORVIX_RELEASE_STEPS)
  # Every function and object in its own section, so that the linker drops what nothing calls; no build folder in
  # the objects (file names that reach the binaries are relative to the source or build tree).
  add_compile_options(-fno-exceptions -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
                      -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  add_link_options(-s -Wl,--gc-sections -Wl,--no-insert-timestamp)
  # typeid of a null object (which the program never takes) would throw std::bad_typeid, and with no handler in the
  # program that ends in abort(); going there directly keeps the exception runtime out of the binaries.
  add_link_options(-Wl,--defsym,___cxa_bad_typeid=_abort)
  return()
endif()

# The program's own forms of the non-throwing operator new and of nanosleep, in place of the runtime library's.
target_sources(TorvixSetup PRIVATE ${CMAKE_SOURCE_DIR}/shell/program_runtime.cpp)
target_link_options(TorvixSetup PRIVATE -Wl,--wrap=nanosleep)
