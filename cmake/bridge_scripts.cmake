# The scripts the desktop host injects into its page (src/lib/bridge/*.js),
# compiled into the program as string constants. Editing a script re-runs this
# step at the next build.
set(VELKIN_BRIDGE_DIR ${CMAKE_SOURCE_DIR}/src/lib/bridge)
set(velkin_bridge_constants "")
foreach(pair "relay.js;kRelayScript" "bridge.js;kBridgeScript")
  list(GET pair 0 velkin_bridge_file)
  list(GET pair 1 velkin_bridge_name)
  set(velkin_bridge_path ${VELKIN_BRIDGE_DIR}/${velkin_bridge_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velkin_bridge_path})
  file(READ ${velkin_bridge_path} velkin_bridge_text)
  if(velkin_bridge_text MATCHES "\\)velkin_js\"")
    message(FATAL_ERROR "${velkin_bridge_path} holds the text that ends the string constant")
  endif()
  string(APPEND velkin_bridge_constants
    "inline constexpr const char ${velkin_bridge_name}[] = R\"velkin_js(${velkin_bridge_text})velkin_js\";\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/bridge_scripts.hpp CONTENT
"// Generated from src/lib/bridge/*.js; do not edit.
#pragma once
namespace velkin {
@velkin_bridge_constants@}  // namespace velkin
" @ONLY)
