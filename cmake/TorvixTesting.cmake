# GoogleTest for both builds and one helper that adds a test executable per unit.
#
# Natively the tests link Debian's GoogleTest. The win32 build compiles GoogleTest from the sources that Debian's
# googletest package installs, and CTest runs each Windows test executable under Wine (the cross-compiling emulator),
# in one throw-away prefix inside the build tree that the fixture "wine_prefix" creates first and "wine_stop" stops.

# torvix_posix_threads(<target>...): in the cross build, compiles and links the targets with the posix threading
# model's compilers (cmake/mingw-i686.cmake), which GoogleTest and the tests' threads need; the launcher runs them in
# place of the win32 model's. Only for test programs and what only they link: nothing that ships.
function(torvix_posix_threads)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(run ${CMAKE_SOURCE_DIR}/cmake/run-compiler.sh)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES
      C_COMPILER_LAUNCHER "${run};${TORVIX_POSIX_C_COMPILER}"
      CXX_COMPILER_LAUNCHER "${run};${TORVIX_POSIX_CXX_COMPILER}"
      C_LINKER_LAUNCHER "${run};${TORVIX_POSIX_C_COMPILER}"
      CXX_LINKER_LAUNCHER "${run};${TORVIX_POSIX_CXX_COMPILER}")
  endforeach()
endfunction()

if(CMAKE_CROSSCOMPILING)
  set(TORVIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TORVIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  torvix_posix_threads(gtest gmock gtest_main gmock_main)
  set(TORVIX_GTEST_LIBS gtest gmock)
  set(TORVIX_GTEST_MAIN gtest_main)

  set(TORVIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${TORVIX_WINEPREFIX} --dpi 96 --start)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-stop.sh ${TORVIX_WINEPREFIX})
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

  # The display scales besides 96 DPI at which the SCALED GUI tests run again (125 % and 150 %): a prefix of its own
  # per DPI, with that LogPixels, made by fixture "wine_<dpi>dpi". The build's own prefix is the 96 DPI one.
  set(TORVIX_TEST_DPIS 120 144)
  foreach(dpi ${TORVIX_TEST_DPIS})
    set(prefix ${CMAKE_BINARY_DIR}/wineprefix-${dpi}dpi)
    add_test(NAME wine_prefix_${dpi}dpi COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${prefix} --dpi ${dpi} --start)
    set_tests_properties(wine_prefix_${dpi}dpi PROPERTIES FIXTURES_SETUP wine_${dpi}dpi TIMEOUT 300)
    add_test(NAME wine_stop_${dpi}dpi COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-stop.sh ${prefix})
    set_tests_properties(wine_stop_${dpi}dpi PROPERTIES FIXTURES_CLEANUP wine_${dpi}dpi)
  endforeach()

  # Starts each GUI test inside a virtual desktop of its own and hands its exit status back (cmake/wine-run.sh).
  add_executable(desktop_launcher ${CMAKE_SOURCE_DIR}/tests/support/desktop_launcher.cpp)
else()
  find_package(GTest REQUIRED)
  set(TORVIX_GTEST_LIBS GTest::gtest GTest::gmock)
  set(TORVIX_GTEST_MAIN GTest::gtest_main)
endif()

# torvix_add_test(<name> SOURCES <files...> [LIBS <targets...>] [NO_MAIN] [GUI [SCALED]] [TIMEOUT <s>]
#                 [LABELS <labels...>])
# Adds the GoogleTest executable <name> and one CTest test of the same name. Under the cross build the test runs
# under Wine; GUI tests also need a display (the test scripts start Xvfb) and run each in a Wine virtual desktop of
# its own, so they can run side by side. NO_MAIN: the sources bring main(). SCALED (GUI tests under Wine): the test
# runs once more per DPI of TORVIX_TEST_DPIS, as <name>_<dpi>dpi in that DPI's prefix; every run finds the DPI it was
# meant for in the environment variable TORVIX_TEST_DPI (96 for <name>).
function(torvix_add_test name)
  cmake_parse_arguments(ARG "NO_MAIN;GUI;SCALED" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  torvix_posix_threads(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${TORVIX_GTEST_LIBS})
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${TORVIX_GTEST_MAIN})
  endif()
  if(CMAKE_CROSSCOMPILING AND ARG_GUI)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${TORVIX_WINEPREFIX} --desktop
                                  $<TARGET_FILE:desktop_launcher> $<TARGET_FILE:${name}>)
    add_dependencies(${name} desktop_launcher)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING AND ARG_GUI AND ARG_SCALED)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT TORVIX_TEST_DPI=96)
    foreach(dpi ${TORVIX_TEST_DPIS})
      add_test(NAME ${name}_${dpi}dpi
               COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix-${dpi}dpi --desktop
                       $<TARGET_FILE:desktop_launcher> $<TARGET_FILE:${name}>)
      set_tests_properties(${name}_${dpi}dpi PROPERTIES TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED wine_${dpi}dpi
                           ENVIRONMENT TORVIX_TEST_DPI=${dpi})
      if(ARG_LABELS)
        set_tests_properties(${name}_${dpi}dpi PROPERTIES LABELS "${ARG_LABELS}")
      endif()
    endforeach()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  else()
    # A temporary folder of the test's own in its build tree (GoogleTest's TempDir() follows TEST_TMPDIR), so runs
    # of several build trees side by side never share a file. Under Wine the temporary folder is the prefix's own.
    set(tmp ${CMAKE_BINARY_DIR}/test-tmp/${name}/)
    file(MAKE_DIRECTORY ${tmp})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TEST_TMPDIR=${tmp}")
  endif()
endfunction()

# torvix_add_unit_tests(): one test executable per <unit>_test.cpp in the calling directory, linked with the portable
# library. The same sources run natively and, in the cross build, as Windows executables under Wine.
function(torvix_add_unit_tests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    torvix_add_test(${name} SOURCES ${test} LIBS torvix_core)
  endforeach()
endfunction()
