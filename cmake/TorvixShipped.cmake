# torvix_shipped_code(<target>...): the code of the programs that ship (the setup program and its libraries, the
# plug-in, the control, the uninstaller). In the cross build it formats text with the system C runtime's printf
# (msvcrt.dll, on every Windows) instead of mingw's own, which carries floating-point formatting that these programs
# never use. Their formats keep to what that runtime reads (no %zu, %lld or floating point); the compiler checks
# them against it.
function(torvix_shipped_code)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_definitions(${target} PRIVATE __USE_MINGW_ANSI_STDIO=0)
  endforeach()
endfunction()
