# The release build of TorvixSetup.exe (preset "release"): size-optimised and stripped, the same bytes from the same
# sources in any folder, signed with Authenticode, with its SHA-256 sum and a report of where its bytes go.
#
# Included twice from the top CMakeLists.txt: first, before any target, for the compile and link options; then, once
# TorvixSetup is defined, with TORVIX_RELEASE_STEPS set, for the signing, the sums, the report and the checks.

if(NOT TORVIX_RELEASE_STEPS)
  # No exception or unwind tables (nothing in the programs throws or catches); every function and object in its own
  # section, so that the linker drops what nothing calls; no build folder in the objects (file names that reach the
  # binaries are relative to the source or build tree). Linked stripped and without a link time stamp.
  add_compile_options(-fno-exceptions -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
                      -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  add_link_options(-s -Wl,--gc-sections -Wl,--no-insert-timestamp)
  # typeid of a null object (which the program never takes) would throw std::bad_typeid, and with no handler in the
  # program that ends in abort(); going there directly keeps the exception runtime out of the binaries.
  add_link_options(-Wl,--defsym,___cxa_bad_typeid=_abort)
  return()
endif()

# Signing: with the certificate and key named by TORVIX_SIGN_CERT and TORVIX_SIGN_KEY (cache variables, taken from
# the environment variables of the same names at the first configure), or else with a self-signed test certificate
# generated once into the build tree. TORVIX_SIGN_PASSWORD_FILE names a file holding the key's password, if it has
# one; TORVIX_SIGN_CAFILE the certificates the release checks verify the signature against (by default the system's
# for a named certificate, the test certificate itself otherwise).
set(TORVIX_SIGN_CERT "$ENV{TORVIX_SIGN_CERT}" CACHE FILEPATH "Authenticode certificate (and chain), PEM or DER")
set(TORVIX_SIGN_KEY "$ENV{TORVIX_SIGN_KEY}" CACHE FILEPATH "Private key of the Authenticode certificate")
set(TORVIX_SIGN_PASSWORD_FILE "$ENV{TORVIX_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "File holding the password of TORVIX_SIGN_KEY (empty: the key has none)")
set(TORVIX_SIGN_CAFILE "$ENV{TORVIX_SIGN_CAFILE}" CACHE FILEPATH
    "Certificates that the release checks verify the signature against")
set(TORVIX_SIGN_TIMESTAMP_URL "$ENV{TORVIX_SIGN_TIMESTAMP_URL}" CACHE STRING
    "RFC 3161 timestamp server that countersigns the signature (empty: none)")
# Everything of the program beyond its embedded archive and its bitmaps, before signing; and the whole signed program.
set(TORVIX_RELEASE_BUDGET 90112 CACHE STRING "Largest size in bytes of TorvixSetup.exe beyond archive and bitmaps")
set(TORVIX_RELEASE_TOTAL_BUDGET 200000 CACHE STRING "Largest size in bytes of the signed TorvixSetup.exe")

find_program(TORVIX_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(TORVIX_OPENSSL openssl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(TORVIX_SIGN_CERT OR TORVIX_SIGN_KEY)
  if(NOT TORVIX_SIGN_CERT OR NOT TORVIX_SIGN_KEY)
    message(FATAL_ERROR "release: TORVIX_SIGN_CERT and TORVIX_SIGN_KEY name the certificate and its key: give both")
  endif()
  foreach(file ${TORVIX_SIGN_CERT} ${TORVIX_SIGN_KEY} ${TORVIX_SIGN_PASSWORD_FILE})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "release: the signing file ${file} does not exist")
    endif()
  endforeach()
  set(sign_cert ${TORVIX_SIGN_CERT})
  set(sign_key ${TORVIX_SIGN_KEY})
  set(verify_cafile ${TORVIX_SIGN_CAFILE})
  if(NOT verify_cafile)
    set(verify_cafile /etc/ssl/certs/ca-certificates.crt)
  endif()
  message(STATUS "release: signing with ${sign_cert}")
else()
  set(test_cert_dir ${CMAKE_BINARY_DIR}/test-signing)
  set(sign_cert ${test_cert_dir}/certificate.pem)
  set(sign_key ${test_cert_dir}/key.pem)
  set(verify_cafile ${sign_cert})
  add_custom_command(OUTPUT ${sign_cert} ${sign_key}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/release-test-cert.sh ${TORVIX_OPENSSL} ${sign_cert} ${sign_key}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/release-test-cert.sh
    COMMENT "Generating a self-signed test certificate for the release signature"
    VERBATIM)
  message(STATUS "release: no TORVIX_SIGN_CERT/TORVIX_SIGN_KEY; signing with a test certificate in ${test_cert_dir}")
endif()

set(TORVIX_RELEASE_DIR ${CMAKE_BINARY_DIR}/dist)
# The size report also lists the members the archive carries, and how it was packed.
set(size_members)
foreach(member ${TORVIX_PAYLOAD_MEMBERS})
  list(APPEND size_members --member ${member})
endforeach()
set(release_exe ${TORVIX_RELEASE_DIR}/TorvixSetup.exe)
add_custom_command(OUTPUT ${release_exe} ${TORVIX_RELEASE_DIR}/SHA256SUMS
  COMMAND ${CMAKE_COMMAND} -E env TORVIX_SIGN_TIMESTAMP_URL=${TORVIX_SIGN_TIMESTAMP_URL}
          bash ${CMAKE_SOURCE_DIR}/cmake/release-sign.sh $<TARGET_FILE:TorvixSetup> ${release_exe} ${sign_cert}
          ${sign_key} ${TORVIX_SIGN_PASSWORD_FILE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/release_size.py ${release_exe} ${size_members}
          --packing ${TORVIX_PAYLOAD_ARCHIVE}.packing --report ${TORVIX_RELEASE_DIR}/size.txt
  DEPENDS TorvixSetup $<TARGET_FILE:TorvixSetup> ${sign_cert} ${sign_key} ${CMAKE_SOURCE_DIR}/cmake/release-sign.sh
          ${CMAKE_SOURCE_DIR}/cmake/release_size.py ${CMAKE_SOURCE_DIR}/cmake/pe_file.py
          ${TORVIX_PAYLOAD_ARCHIVE}.packing
  COMMENT "Signing the release TorvixSetup.exe"
  VERBATIM)
add_custom_target(release ALL DEPENDS ${release_exe})

# The release checks (ctest --preset release): the signature, the archive the tool still finds in the signed file,
# the imports (all on Windows XP and Server 2003), the manifest, the size budgets, a second build that gives the same
# bytes, and a run under Wine up to the component selection.
enable_testing()
set(check ${CMAKE_SOURCE_DIR}/cmake/release-check.sh)
set(work ${CMAKE_BINARY_DIR}/release-checks)
get_property(image_dir GLOBAL PROPERTY TORVIX_IMAGE_DIR)
add_test(NAME release_signature COMMAND bash ${check} signature ${release_exe} ${verify_cafile} ${work}/signature)
add_test(NAME release_timestamp
         COMMAND bash ${check} timestamp $<TARGET_FILE:TorvixSetup> ${sign_cert} ${sign_key} ${verify_cafile}
                 ${work}/timestamp ${TORVIX_SIGN_PASSWORD_FILE})
add_test(NAME release_embedded_archive
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/embedded_archive_test.sh ${TORVIX_INSTPACK} ${release_exe}
                 ${CMAKE_BINARY_DIR}/payload/members ${work}/embedded-archive)
add_test(NAME release_imports
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shipped_imports_test.sh ${CMAKE_SOURCE_DIR}/cmake/allowed_imports.txt
                 ${release_exe} $<TARGET_FILE:torvix_np_plugin> $<TARGET_FILE:torvix_ie_control>
                 $<TARGET_FILE:torvix_uninstaller>)
add_test(NAME release_manifest COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/manifest_test.py ${release_exe})
add_test(NAME release_size_budget
         COMMAND bash ${check} size ${release_exe} ${TORVIX_RELEASE_BUDGET} ${TORVIX_RELEASE_TOTAL_BUDGET}
                 ${TORVIX_PAYLOAD_ARCHIVE}
                 ${image_dir}/unchecked.bmp ${image_dir}/checked.bmp)
add_test(NAME release_reproducible
         COMMAND bash ${check} reproducible ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:TorvixSetup>
                 ${work}/reproducible)
set_tests_properties(release_reproducible PROPERTIES TIMEOUT 900)

set(release_prefix ${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME release_wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${release_prefix} --start)
set_tests_properties(release_wine_prefix PROPERTIES FIXTURES_SETUP release_wine TIMEOUT 300)
add_test(NAME release_wine_stop COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-stop.sh ${release_prefix})
set_tests_properties(release_wine_stop PROPERTIES FIXTURES_CLEANUP release_wine)
add_test(NAME release_runs_under_wine COMMAND bash ${check} wine ${release_prefix} ${release_exe} ${work}/wine)
set_tests_properties(release_runs_under_wine PROPERTIES FIXTURES_REQUIRED release_wine TIMEOUT 180)
