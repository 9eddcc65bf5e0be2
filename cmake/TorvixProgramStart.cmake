# The shipped binaries (the setup program, the uninstaller, the plug-in and the control) start without the MinGW
# runtime's start-up code: shell/program_start.cpp (an executable) or shell/library_start.cpp (a DLL) takes its
# place, with the program's own atexit table (shell/exit_handlers.cpp). Linked without start files and without
# auto-imported data, so that nothing can need the runtime's relocations (an auto-import is then a link error).
function(torvix_program_start target)
  get_target_property(type ${target} TYPE)
  set(shell ${CMAKE_SOURCE_DIR}/shell)
  if(type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${shell}/program_start.cpp ${shell}/command_tail.cpp ${shell}/exit_handlers.cpp)
  else()
    target_sources(${target} PRIVATE ${shell}/library_start.cpp ${shell}/exit_handlers.cpp)
  endif()
  target_link_options(${target} PRIVATE -nostartfiles -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc)
endfunction()
