# Libraries the engine opens on first use (libcurl, libsecret, ICU, OpenSSL's
# libcrypto and libssl, zlib, the Brotli decoder) instead of
# linking: code compiles against their headers only, and the file the loader
# opens is the library's SONAME, read here from the library pkg-config found.

# velkin_headers_only(<target> <pkg-config prefix>): an interface library with
# the package's include folders and compile flags, and nothing to link.
function(velkin_headers_only target prefix)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${prefix}_CFLAGS_OTHER})
endfunction()

# velkin_soname(<var> <pkg-config prefix> <library file name>): the SONAME of
# that library among the package's link libraries (e.g. libcurl.so -> libcurl.so.4),
# and in <var>_FILE the path of the file of that name beside it.
function(velkin_soname var prefix file_name)
  set(found "")
  foreach(path IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(name ${path} NAME)
    if(name STREQUAL file_name)
      set(found ${path})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${file_name} is not among ${prefix}_LINK_LIBRARIES: ${${prefix}_LINK_LIBRARIES}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${found} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([A-Za-z0-9._+-]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${found}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  get_filename_component(dir ${found} DIRECTORY)
  set(${var}_FILE ${dir}/${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

velkin_headers_only(velkin_curl_headers CURL)
velkin_headers_only(velkin_libsecret_headers LIBSECRET)
velkin_headers_only(velkin_icu_headers ICU)
velkin_headers_only(velkin_zlib_headers ZLIB)
velkin_headers_only(velkin_brotli_headers BROTLI)
velkin_soname(VELKIN_LIBCURL_SONAME CURL libcurl.so)
velkin_soname(VELKIN_LIBSECRET_SONAME LIBSECRET libsecret-1.so)
velkin_soname(VELKIN_ICUUC_SONAME ICU libicuuc.so)
velkin_soname(VELKIN_LIBZ_SONAME ZLIB libz.so)
velkin_soname(VELKIN_LIBBROTLIDEC_SONAME BROTLI libbrotlidec.so)
# OpenSSL comes from find_package(OpenSSL), not pkg-config.
add_library(velkin_openssl_headers INTERFACE)
target_include_directories(velkin_openssl_headers SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
set(OPENSSL_LINK_LIBRARIES ${OPENSSL_SSL_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY})
velkin_soname(VELKIN_LIBSSL_SONAME OPENSSL libssl.so)
velkin_soname(VELKIN_LIBCRYPTO_SONAME OPENSSL libcrypto.so)
message(STATUS "Opened on first use: ${VELKIN_LIBCURL_SONAME} ${VELKIN_LIBSECRET_SONAME} ${VELKIN_ICUUC_SONAME} "
  "${VELKIN_LIBSSL_SONAME} ${VELKIN_LIBCRYPTO_SONAME} ${VELKIN_LIBZ_SONAME} ${VELKIN_LIBBROTLIDEC_SONAME}")

# The Debian packages holding them, for the .deb's Depends (the packaging
# reads dependencies from linked libraries only): "<package> (>= <upstream version>)".
set(VELKIN_LAZY_PACKAGE_DEPENDS "")
find_program(VELKIN_DPKG_QUERY dpkg-query)
if(VELKIN_DPKG_QUERY)
  foreach(soname_var VELKIN_LIBCURL_SONAME VELKIN_LIBSECRET_SONAME VELKIN_ICUUC_SONAME VELKIN_LIBSSL_SONAME
      VELKIN_LIBCRYPTO_SONAME VELKIN_LIBZ_SONAME VELKIN_LIBBROTLIDEC_SONAME)
    execute_process(COMMAND ${VELKIN_DPKG_QUERY} -S ${${soname_var}_FILE} OUTPUT_VARIABLE owner
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    # With /lib merged into /usr/lib, a package may have installed it under /lib (zlib does).
    if(NOT owner AND ${soname_var}_FILE MATCHES "^/usr(/lib/.*)$")
      execute_process(COMMAND ${VELKIN_DPKG_QUERY} -S ${CMAKE_MATCH_1} OUTPUT_VARIABLE owner
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT owner MATCHES "^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?: ")
      message(FATAL_ERROR "no Debian package holds ${${soname_var}_FILE}")
    endif()
    set(package ${CMAKE_MATCH_1})
    execute_process(COMMAND ${VELKIN_DPKG_QUERY} -W -f=\${Version} ${package} OUTPUT_VARIABLE version
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The upstream part: no epoch, no Debian revision.
    string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
    string(REGEX REPLACE "-[^-]*$" "" version "${version}")
    list(APPEND VELKIN_LAZY_PACKAGE_DEPENDS "${package} (>= ${version})")
  endforeach()
  # libssl and libcrypto come in one package.
  list(REMOVE_DUPLICATES VELKIN_LAZY_PACKAGE_DEPENDS)
  list(JOIN VELKIN_LAZY_PACKAGE_DEPENDS ", " VELKIN_LAZY_PACKAGE_DEPENDS)
endif()
