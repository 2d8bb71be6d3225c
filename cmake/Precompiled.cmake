# Precompiled headers: the standard library and JSON headers nearly every source includes, parsed
# once per library instead of once per batch, and for the test programs the same plus GoogleTest,
# made once (with the test support library) and used by every test program. Only outside headers
# go in: a change to a header of ours never rebuilds a precompiled header.
# With clang (the sanitizer and fuzz build) they take a batch's header time from seconds to
# well under one. With gcc the -O2 code generation dominates: its 150 MB headers saved nothing
# measurable, so they stay off there.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(kq_pch_default ON)
else()
  set(kq_pch_default OFF)
endif()
option(KQ_PCH "Precompile the common standard, JSON and GoogleTest headers" ${kq_pch_default})
if(NOT KQ_PCH)
  return()
endif()

set(KQ_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <vector> <nlohmann/json.hpp>)
list(TRANSFORM KQ_PCH_HEADERS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
list(TRANSFORM KQ_PCH_HEADERS APPEND ">")

# The layers with many batches; a small library would spend more on its precompiled header than
# its few batches save.
foreach(layer platform ui sdk_vocabulary sdk_services sdk app)
  target_precompile_headers(${layer} PRIVATE ${KQ_PCH_HEADERS})
endforeach()

# One precompiled header for every test and benchmark program, made with the test support
# library. A program may add definitions of its own (clang refuses the header only when a
# definition contradicts it), but its language options must match: -pthread (which some
# packages' flags add) is given to all of them.
target_precompile_headers(kq_testsupport PRIVATE ${KQ_PCH_HEADERS} "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
target_compile_options(kq_testsupport PRIVATE -pthread)
get_property(kq_test_targets DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER kq_test_targets INCLUDE REGEX "_tests$")
# The benchmarks include much the same.
if(KQ_BUILD_BENCH)
  get_property(kq_bench_targets DIRECTORY ${CMAKE_SOURCE_DIR}/bench PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER kq_bench_targets INCLUDE REGEX "^bench_")
  list(APPEND kq_test_targets ${kq_bench_targets})
endif()
foreach(target ${kq_test_targets})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    continue()
  endif()
  target_precompile_headers(${target} REUSE_FROM kq_testsupport)
  target_compile_options(${target} PRIVATE -pthread)
endforeach()

# The fuzz targets compile each library source they test alone, with the fuzzer's
# instrumentation: one precompiled header made with those flags serves all of them.
if(KQ_FUZZ)
  get_property(kq_fuzz_targets DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER kq_fuzz_targets INCLUDE REGEX "^(fuzz_|kq_fuzzobj_)")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-pch/empty.cpp CONTENT "")
  add_library(kq_fuzz_pch OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/fuzz-pch/empty.cpp)
  target_compile_options(kq_fuzz_pch PRIVATE ${KQ_FUZZ_FLAGS} -pthread)
  target_link_libraries(kq_fuzz_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(kq_fuzz_pch PRIVATE ${KQ_PCH_HEADERS})
  foreach(target ${kq_fuzz_targets})
    target_precompile_headers(${target} REUSE_FROM kq_fuzz_pch)
    target_compile_options(${target} PRIVATE -pthread)
  endforeach()
endif()
