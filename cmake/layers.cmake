# The engine's layers: one static library per folder under src/, and the
# include roots that hold each library to its own folder and the folders of
# the layers below it.
#
# velkin_layer(<name> [FOLDER <folder>] [DEPS <layers>...] [LINKS <targets>...]
#              [EXCLUDE <files>...] [SOURCES <files>...] [DESKTOP_SPLIT])
# defines velkin_<name> from every .cpp of src/<folder> (default: src/<name>),
# linked to the libraries of DEPS and to LINKS. Its sources compile against an
# include root of their own, ${VELKIN_LAYER_ROOT}/<name>, holding one symbolic
# link per folder the layer may include: its own and those of every layer
# below it. `#include "http/send.hpp"` from a layer under http is therefore
# "file not found", and the build stops there.
# DESKTOP_SPLIT leaves out the desktop host's files (named desktop* or
# webview*, or including a GTK, GLib, GIO, WebKit or libsoup header) and
# returns them in VELKIN_<NAME>_DESKTOP_SOURCES for a library of their own.

set(VELKIN_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

function(velkin_layer name)
  cmake_parse_arguments(ARG "DESKTOP_SPLIT" "FOLDER" "DEPS;LINKS;EXCLUDE;SOURCES" ${ARGN})
  set(folder ${name})
  if(ARG_FOLDER)
    set(folder ${ARG_FOLDER})
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})

  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(file IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM sources ${dir}/${file})
    endforeach()
  endif()

  if(ARG_DESKTOP_SPLIT)
    set(desktop)
    foreach(file IN LISTS sources)
      get_filename_component(file_name ${file} NAME)
      # A file's includes decide where it goes, so a change to one reconfigures.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      file(STRINGS ${file} toolkit_includes REGEX "^#include <(gtk|glib|gio|webkit2|libsoup)[/.-]")
      if(file_name MATCHES "^(desktop|webview)" OR toolkit_includes)
        list(APPEND desktop ${file})
      endif()
    endforeach()
    if(desktop)
      list(REMOVE_ITEM sources ${desktop})
    endif()
    string(TOUPPER ${name} upper)
    set(VELKIN_${upper}_DESKTOP_SOURCES ${desktop} PARENT_SCOPE)
  endif()

  # The folders this layer may include: its own and its dependencies'.
  set(folders ${folder})
  foreach(dep IN LISTS ARG_DEPS)
    get_property(dep_folders GLOBAL PROPERTY VELKIN_LAYER_FOLDERS_${dep})
    if(NOT dep_folders)
      message(FATAL_ERROR "velkin_layer(${name}): layer ${dep} is not defined yet")
    endif()
    list(APPEND folders ${dep_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY VELKIN_LAYER_FOLDERS_${name} ${folders})

  set(root ${VELKIN_LAYER_ROOT}/${name})
  file(MAKE_DIRECTORY ${root})
  file(GLOB stale LIST_DIRECTORIES true ${root}/*)
  foreach(link IN LISTS stale)
    file(REMOVE ${link})
  endforeach()
  foreach(allowed IN LISTS folders)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${allowed} ${root}/${allowed} SYMBOLIC)
  endforeach()

  add_library(velkin_${name} STATIC ${sources})
  target_include_directories(velkin_${name} PRIVATE ${root})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(velkin_${name} PUBLIC velkin_${dep})
  endforeach()
  if(ARG_LINKS)
    target_link_libraries(velkin_${name} PUBLIC ${ARG_LINKS})
  endif()
endfunction()
