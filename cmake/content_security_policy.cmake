# The page's content security policy, for the desktop host (every build).
# Written once, in ui/content-security-policy.txt (one directive a line, "#"
# lines are notes): the host sends it as a header, the UI build as a meta tag.
set(VELKIN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VELKIN_CSP_FILE ${VELKIN_UI_DIR}/content-security-policy.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELKIN_CSP_FILE})
file(STRINGS ${VELKIN_CSP_FILE} velkin_csp_lines)
set(velkin_csp_directives)
foreach(line IN LISTS velkin_csp_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "[\";\\<>&]")
    message(FATAL_ERROR "content security policy: unexpected character in \"${line}\"")
  endif()
  list(APPEND velkin_csp_directives "${line}")
endforeach()
if(NOT velkin_csp_directives)
  message(FATAL_ERROR "${VELKIN_CSP_FILE} holds no directive")
endif()
list(JOIN velkin_csp_directives "; " VELKIN_CONTENT_SECURITY_POLICY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/content_security_policy.hpp CONTENT
"// Generated from ui/content-security-policy.txt; do not edit.
#pragma once
namespace velkin {
inline constexpr const char kContentSecurityPolicy[] = \"@VELKIN_CONTENT_SECURITY_POLICY@\";
}  // namespace velkin
" @ONLY)
