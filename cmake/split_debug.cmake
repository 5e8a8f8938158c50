# Run by CPack on the staged tree before each package is made. For the
# archive, the program's debug information moves to a file beside the archive,
# <package file name>.debug, and the program is stripped and linked to that
# file by name (the build id links them too). The .deb does the same through
# its -dbgsym package, so it is left alone here.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

find_program(VELKIN_OBJCOPY objcopy)
if(NOT VELKIN_OBJCOPY)
  message(FATAL_ERROR "objcopy (Debian package binutils) splits off the debug information")
endif()

file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/velkin")
list(FILTER programs INCLUDE REGEX "/bin/velkin$")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one bin/velkin under ${CPACK_TEMPORARY_DIRECTORY}, found: ${programs}")
endif()

set(debug_file "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.debug")
foreach(step
    "--only-keep-debug;--compress-debug-sections=zlib;${programs};${debug_file}"
    "--strip-all;--add-gnu-debuglink=${debug_file};${programs}")
  execute_process(COMMAND ${VELKIN_OBJCOPY} ${step} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${step} failed: ${err}")
  endif()
endforeach()
