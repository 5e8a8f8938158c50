# Run by CPack on the staged tree before each package is made. For the
# archive, the program's debug information moves to a file beside the archive,
# <package file name>.debug, and the desktop module's to
# <package file name>-desktop.debug; each is stripped and linked to its file
# by name (the build id links them too). The .deb does the same through
# its -dbgsym package, so it is left alone here.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

find_program(VELKIN_OBJCOPY objcopy)
if(NOT VELKIN_OBJCOPY)
  message(FATAL_ERROR "objcopy (Debian package binutils) splits off the debug information")
endif()

# split_debug(<regex> <debug file>): the one staged file matching <regex>.
function(split_debug pattern debug_file)
  file(GLOB_RECURSE found "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER found INCLUDE REGEX "${pattern}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one file matching ${pattern} under ${CPACK_TEMPORARY_DIRECTORY}, found: ${found}")
  endif()
  foreach(step
      "--only-keep-debug;--compress-debug-sections=zlib;${found};${debug_file}"
      "--strip-all;--add-gnu-debuglink=${debug_file};${found}")
    execute_process(COMMAND ${VELKIN_OBJCOPY} ${step} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objcopy ${step} failed: ${err}")
    endif()
  endforeach()
endfunction()

split_debug("/bin/velkin$" "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.debug")
split_debug("/lib/velkin/[^/]+/velkin-desktop\\.so$" "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-desktop.debug")
