# Runs Doxygen with the reference's settings on a copy of the header in
# which the comment of KAPL_GetVersion is gone; fails unless Doxygen fails
# and names the export.
file(READ ${HEADER} header)
string(REGEX REPLACE "/\\*\\* The version of the library that is loaded\\.[^/]*\\*/\n" ""
       stripped "${header}")
if(stripped STREQUAL header)
  message(FATAL_ERROR "the comment of KAPL_GetVersion was not found in ${HEADER}")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/kaplsdk.h "${stripped}")
file(READ ${DOXYFILE} settings)
string(REGEX REPLACE "\nINPUT +=[^\n]*" "\nINPUT = ${WORK}/kaplsdk.h" settings "${settings}")
string(REGEX REPLACE "\nOUTPUT_DIRECTORY +=[^\n]*" "\nOUTPUT_DIRECTORY = ${WORK}" settings "${settings}")
string(REGEX REPLACE "\nUSE_MDFILE_AS_MAINPAGE +=[^\n]*" "" settings "${settings}")
file(WRITE ${WORK}/Doxyfile "${settings}")
execute_process(COMMAND ${DOXYGEN} ${WORK}/Doxyfile RESULT_VARIABLE result ERROR_VARIABLE errors
                OUTPUT_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "Doxygen accepted a header with an undocumented export")
endif()
if(NOT errors MATCHES "KAPL_GetVersion")
  message(FATAL_ERROR "Doxygen failed, but not on KAPL_GetVersion:\n${errors}")
endif()
message(STATUS "Doxygen refuses the undocumented export:\n${errors}")
