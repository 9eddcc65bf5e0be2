# Packs the compiled classes again, after touching them, and demands the same bytes as the built archive: file
# times and the build's clock must not reach the archive.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${CLASSES}/" DESTINATION "${WORK}/classes")
file(GLOB_RECURSE classes "${WORK}/classes/*")
file(TOUCH ${classes})
execute_process(COMMAND "${PYTHON}" "${MAKE_JAR}" "${WORK}/again.jar" "${MANIFEST}" "${WORK}/classes"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_jar.py failed: ${result}")
endif()
file(SHA256 "${JAR}" built)
file(SHA256 "${WORK}/again.jar" again)
if(NOT built STREQUAL again)
  message(FATAL_ERROR "NNTorvix.jar differs when packed again")
endif()
