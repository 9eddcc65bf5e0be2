# Lists the packed payload archive with the archive tool and demands every member name in the listing.
execute_process(COMMAND "${INSTPACK}" list "${ARCHIVE}" RESULT_VARIABLE result OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "instpack list ${ARCHIVE} failed (${result}): ${errors}")
endif()
foreach(name ${NAMES})
  string(REPLACE "." "\\." pattern "${name}")
  if(NOT listing MATCHES "(^|[ \t\n])${pattern}([ \t\r\n]|$)")
    message(FATAL_ERROR "member ${name} missing from the listing:\n${listing}")
  endif()
endforeach()
