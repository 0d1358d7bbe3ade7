# quillmere_build_set(<set> <target>...): puts targets in a set that shares one precompiled
# header of what nearly every file includes (standard library, nlohmann/json; GoogleTest for the
# tests), parsed once per build instead of once per file. The header is compiled once, by a small
# carrier library with the project's flags, and reused (REUSE_FROM) by every target of the set:
# a target's own definitions and include folders may differ, its build type, warnings and
# sanitizers are the project's. GCC rejects a header made with other flags, and -Winvalid-pch
# makes that a build error.
#   core   the Qt-free libraries and programs
#   tests  the GoogleTest executables, each compiled as one unity file (a test file's anonymous
#          namespace is shared with the other files of its executable); in RelWithDebInfo
#          unoptimised with line tables only (-O0 -g1), which is all their stack traces need:
#          the code under test is in the core and stays optimised
#
# Precompiled headers are on by default for GCC in Debug (the sanitizer layer) and RelWithDebInfo,
# there for the tests set only: code that GCC 12 inlines from a precompiled header loses its
# system-header mark, so an optimised core would report the flow warnings of libstdc++'s own code
# (-Warray-bounds false positives in std::string concatenation) against the project's files.
# Clang compares command-line macros with the header's, and the clang fuzz build does not need
# them. -DQUILLMERE_PCH=ON or OFF overrides the default; a Windows cross-build leaves them off
# unless asked.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32
   AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(quillmere_pch_default ON)
else()
  set(quillmere_pch_default OFF)
endif()
option(QUILLMERE_PCH "Precompile the headers most files include (GCC)" ${quillmere_pch_default})

# ccache caches a compilation that uses a precompiled header only with this sloppiness; without
# it every such file would be compiled again.
if(QUILLMERE_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env
                                  CCACHE_SLOPPINESS=pch_defines,time_macros
                                  ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(QUILLMERE_PCH_STD_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream>
    <functional> <future> <map> <memory> <mutex> <optional> <span> <string> <string_view>
    <system_error> <thread> <utility> <vector>)

# The carrier of one set: an empty library whose only work is the precompiled header.
function(quillmere_pch_carrier kind)
  set(carrier quillmere_pch_${kind})
  if(TARGET ${carrier})
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/pch/${carrier}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// Carrier of the precompiled headers of the set ${kind}.\n")
  endif()
  add_library(${carrier} STATIC EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${carrier} PRIVATE nlohmann_json::nlohmann_json)
  set(headers ${QUILLMERE_PCH_STD_HEADERS} <nlohmann/json.hpp>)
  if(kind STREQUAL "tests")
    target_link_libraries(${carrier} PRIVATE GTest::gtest)
    quillmere_test_compile_options(${carrier})
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${carrier} PRIVATE ${headers})
  quillmere_strict(${carrier})
endfunction()

# A test program's code in RelWithDebInfo: unoptimised, with line tables only (see above).
function(quillmere_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g1>)
endfunction()

function(quillmere_build_set kind)
  if(NOT kind MATCHES "^(core|tests)$")
    message(FATAL_ERROR "quillmere_build_set: unknown set ${kind} (core or tests)")
  endif()
  if(kind STREQUAL "tests")
    foreach(target IN LISTS ARGN)
      quillmere_test_compile_options(${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    endforeach()
  endif()
  if(NOT QUILLMERE_PCH OR (kind STREQUAL "core" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo"))
    return()
  endif()
  quillmere_pch_carrier(${kind})
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM quillmere_pch_${kind})
  endforeach()
endfunction()
