# Tests of the translator back ends, the program entries and the aids.

# Read from the top-level directory as long as this folder has no CMakeLists.txt of its own.
include(GoogleTest)

set(modelc_writer_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_matlab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_c.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_programs_aids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_programs_run.cpp)

add_unit_test(modelc_back_tests SOURCES ${modelc_writer_test_sources}
              LIBS modelc_back modelc_aids modelc_front)
target_include_directories(modelc_back_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(modelc_back_tests PRIVATE
  MPARSER_PATH="$<TARGET_FILE:mparser>"
  CPARSER_PATH="$<TARGET_FILE:cparser>"
  NAMECHECK_PATH="$<TARGET_FILE:namecheck>")
add_dependencies(modelc_back_tests mparser cparser namecheck)

# In the host: the generated MATLAB files and the C source, built into a MEX module, against each other
# and against coefficients derived by hand.
add_octave_test(modelc_translator_host ${CMAKE_SOURCE_DIR}/tests/octave/test_translator_host.m)
set_tests_properties(modelc_translator_host PROPERTIES ENVIRONMENT
  "MODELC_MPARSER=$<TARGET_FILE:mparser>;MODELC_CPARSER=$<TARGET_FILE:cparser>;MODELC_MODELS=${CMAKE_SOURCE_DIR}/examples/models")
