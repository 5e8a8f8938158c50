# The sanitizer build (VELKIN_SANITIZE): the engine, its unit and end-to-end
# tests and the fuzz targets, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; every object also carries the coverage
# instrumentation that the fuzz targets use. Included before any target.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELKIN_SANITIZE needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()

# -fsanitize=function trips over clang 14's coroutine frames.
set(VELKIN_SANITIZERS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
# Unoptimised: the build costs about half of an optimised one (Boost's
# coroutine-heavy files dominate), which matters more here than speed.
add_compile_options(${VELKIN_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -O0 -gline-tables-only)
add_link_options(${VELKIN_SANITIZERS})
# Boost 1.74 finds the standard coroutines only with GCC or libc++.
add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
# Lets a test that starves the engine of file descriptors step aside: the
# UBSan vptr check probes memory through a pipe and reports a false fault
# when no descriptor is left for it.
add_compile_definitions(VELKIN_SANITIZED=1)
