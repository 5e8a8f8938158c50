# The desktop application's embedded web interface, and the desktop tests.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)

# Build tool: packs a folder into a table of Brotli-compressed files.
add_executable(velkin_embed ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(velkin_embed PRIVATE PkgConfig::BROTLIENC)

# velkin_embedded_assets(<target> <folder> DEPENDS <files...> [FUNCTION <name>]):
# a static library that defines velkin::<name>() (embedded_assets() unless
# given) over the folder's files.
function(velkin_embedded_assets target folder)
  cmake_parse_arguments(ARG "" "FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION embedded_assets)
  endif()
  set(cpp ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  set(bin ${CMAKE_BINARY_DIR}/generated/${target}.bin)
  add_custom_command(OUTPUT ${cpp} ${bin}
    COMMAND velkin_embed ${folder} ${cpp} ${bin} ${ARG_FUNCTION}
    DEPENDS velkin_embed ${ARG_DEPENDS}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  set_source_files_properties(${cpp} PROPERTIES OBJECT_DEPENDS ${bin})
  add_library(${target} STATIC ${cpp})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

# velkin_window_icons(<target> <svg>): a static library that defines
# velkin::window_icon_assets() over the icon rendered to PNG at 32 and 128
# pixels ("/32.png", "/128.png"), so that the window shows its icon without
# loading an SVG decoder.
find_program(VELKIN_RSVG_CONVERT rsvg-convert)
if(NOT VELKIN_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) renders the icons: run scripts/install-deps.sh")
endif()
function(velkin_window_icons target svg)
  set(dir ${CMAKE_BINARY_DIR}/generated/${target})
  set(pngs)
  foreach(size 32 128)
    add_custom_command(OUTPUT ${dir}/${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VELKIN_RSVG_CONVERT} --width ${size} --height ${size} --output ${dir}/${size}.png ${svg}
      DEPENDS ${svg}
      COMMENT "Rendering the ${size}x${size} window icon of ${svg}"
      VERBATIM)
    list(APPEND pngs ${dir}/${size}.png)
  endforeach()
  velkin_embedded_assets(${target} ${dir} DEPENDS ${pngs} FUNCTION window_icon_assets)
endfunction()

# ---- the web interface: built by Vite into ui/dist, then embedded ------------
set(VELKIN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${VELKIN_UI_DIR}/index.html)
  file(GLOB VELKIN_UI_SOURCES CONFIGURE_DEPENDS
    ${VELKIN_UI_DIR}/*.html ${VELKIN_UI_DIR}/*.ts ${VELKIN_UI_DIR}/*.tsx ${VELKIN_UI_DIR}/*.css
    ${VELKIN_UI_DIR}/*.svg ${VELKIN_UI_DIR}/*.json ${VELKIN_UI_DIR}/*.txt)
  file(GLOB VELKIN_UI_CHILDREN LIST_DIRECTORIES true ${VELKIN_UI_DIR}/*)
  foreach(child IN LISTS VELKIN_UI_CHILDREN)
    get_filename_component(child_name ${child} NAME)
    if(IS_DIRECTORY ${child} AND NOT child_name STREQUAL "node_modules" AND NOT child_name STREQUAL "dist")
      file(GLOB_RECURSE child_files CONFIGURE_DEPENDS ${child}/*)
      list(APPEND VELKIN_UI_SOURCES ${child_files})
    endif()
  endforeach()
  set(VELKIN_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(OUTPUT ${VELKIN_UI_STAMP}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/install-ui-deps.sh
    COMMAND npm run build
    COMMAND ${CMAKE_COMMAND} -E touch ${VELKIN_UI_STAMP}
    WORKING_DIRECTORY ${VELKIN_UI_DIR}
    DEPENDS ${VELKIN_UI_SOURCES}
    COMMENT "Building the web interface (npm run build in ui/)"
    VERBATIM)
  velkin_embedded_assets(velkin_ui_assets ${VELKIN_UI_DIR}/dist DEPENDS ${VELKIN_UI_STAMP})
else()
  message(WARNING "ui/index.html does not exist yet: the desktop window embeds whatever ui/dist holds")
  # Watching the top of ui/ makes the build notice when the start page appears.
  file(GLOB VELKIN_UI_TOP_WATCH CONFIGURE_DEPENDS ${VELKIN_UI_DIR}/*.html)
  file(GLOB_RECURSE VELKIN_UI_DIST CONFIGURE_DEPENDS ${VELKIN_UI_DIR}/dist/*)
  velkin_embedded_assets(velkin_ui_assets ${VELKIN_UI_DIR}/dist DEPENDS ${VELKIN_UI_DIST})
endif()
# The desktop host with the interface, beside the program; building the
# program builds it too.
velkin_desktop_module(velkin_desktop_module velkin_ui_assets ${CMAKE_BINARY_DIR})
velkin_window_icons(velkin_window_icons ${VELKIN_UI_DIR}/public/icon.svg)
target_link_libraries(velkin_desktop_module PRIVATE velkin_window_icons)
add_dependencies(velkin velkin_desktop_module)

# ---- desktop tests -------------------------------------------------------------
enable_testing()

# The program over a small page of the tests' own instead of the interface.
file(GLOB_RECURSE VELKIN_DESKTOP_FIXTURE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop/fixture/*)
velkin_embedded_assets(velkin_fixture_assets ${CMAKE_SOURCE_DIR}/tests/desktop/fixture
  DEPENDS ${VELKIN_DESKTOP_FIXTURE_FILES})
# In a folder of its own, beside its own desktop module.
set(VELKIN_DESKTOP_FIXTURE_OUT ${CMAKE_BINARY_DIR}/desktop-fixture)
add_executable(velkin_desktop_fixture ${CMAKE_SOURCE_DIR}/src/lib/main.cpp)
target_include_directories(velkin_desktop_fixture PRIVATE ${VELKIN_LAYER_ROOT}/lib)
target_link_libraries(velkin_desktop_fixture PRIVATE velkin_lib ${CMAKE_DL_LIBS})
set_target_properties(velkin_desktop_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELKIN_DESKTOP_FIXTURE_OUT})
velkin_desktop_module(velkin_desktop_fixture_module velkin_fixture_assets ${VELKIN_DESKTOP_FIXTURE_OUT})
velkin_window_icons(velkin_fixture_window_icons ${CMAKE_SOURCE_DIR}/tests/desktop/fixture/icon.svg)
target_link_libraries(velkin_desktop_fixture_module PRIVATE velkin_fixture_window_icons)
add_dependencies(velkin_desktop_fixture velkin_desktop_fixture_module)

file(GLOB VELKIN_DESKTOP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop/*.cpp)
add_executable(velkin_desktop_tests ${VELKIN_DESKTOP_TESTS})
target_link_libraries(velkin_desktop_tests PRIVATE velkin_test_support velkin_fixture_assets GTest::gtest_main
  PkgConfig::X11 PkgConfig::XTST PkgConfig::ATSPI PkgConfig::GOBJECT)
target_include_directories(velkin_desktop_tests PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(velkin_desktop_tests PRIVATE
  VELKIN_DESKTOP_FIXTURE="$<TARGET_FILE:velkin_desktop_fixture>"
  VELKIN_DESKTOP_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/desktop/fixture")
add_dependencies(velkin_desktop_tests velkin_desktop_fixture)

# In-process checks of the embedded table (no display needed).
add_test(NAME desktop.assets COMMAND velkin_desktop_tests --gtest_filter=desktop_assets.*)
# The real window under a private X server and Secret Service; the smoke
# flow runs the real program and its interface.
foreach(group window geometry startup smoke)
  add_test(NAME desktop.${group}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/with-secret-service.sh
      ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh
      $<TARGET_FILE:velkin_desktop_tests> --gtest_filter=desktop_${group}.*)
endforeach()
set_tests_properties(desktop.assets desktop.window desktop.geometry desktop.startup desktop.smoke PROPERTIES
  LABELS desktop TIMEOUT 400 RESOURCE_LOCK desktop_window)
