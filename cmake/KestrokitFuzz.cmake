# kestrokit_fuzzer(NAME SOURCE LIBRARIES...): a libFuzzer target built into
# <build>/bin/fuzz/NAME when KESTROKIT_FUZZ is on. Its seed corpus lives in
# corpus/NAME beside the source, where scripts/fuzz finds it; a finding is
# added there as a regression case.
if(KESTROKIT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KESTROKIT_FUZZ needs clang: CXX=clang++ CC=clang")
endif()

function(kestrokit_fuzzer name source)
  if(NOT KESTROKIT_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  # What the fuzzers share (scratch folders, path checks) is test code, kept
  # out of the libraries the programs link.
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/fuzz")
  # Undefined behaviour stops the run, so that it is a finding and not a
  # line in a log.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/fuzz")
  set_property(GLOBAL APPEND PROPERTY KESTROKIT_FUZZERS "${name}=${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()

# Called once every directory is read: one target builds every fuzzer, and
# <build>/fuzzers.txt lists them with their corpus for scripts/fuzz.
function(kestrokit_fuzzers_done)
  if(NOT KESTROKIT_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY KESTROKIT_FUZZERS)
  set(names "")
  set(lines "")
  foreach(f IN LISTS fuzzers)
    string(REGEX REPLACE "=.*" "" name "${f}")
    list(APPEND names ${name})
    string(APPEND lines "${f}\n")
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${lines}")
  add_custom_target(kestrokit_fuzzers DEPENDS ${names})
endfunction()
