# Tests of the translator back ends, the program entries and the aids.

set(modelc_back_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_matlab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer_c.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_programs_aids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_programs_run.cpp)

# A test executable of this folder that already compiles these sources (one that gathers every
# test_*.cpp) receives what they need; otherwise they get an executable of their own.
set(modelc_back_test_target "")
get_property(modelc_test_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS modelc_test_targets)
  get_target_property(target_sources ${target} SOURCES)
  foreach(source IN LISTS target_sources)
    get_filename_component(source_name "${source}" NAME)
    if(source_name MATCHES "^test_(writer|programs)_.*\\.cpp$")
      set(modelc_back_test_target ${target})
    endif()
  endforeach()
endforeach()
if(modelc_back_test_target STREQUAL "")
  set(modelc_back_test_target modelc_back_tests)
  add_unit_test(modelc_back_tests SOURCES ${modelc_back_test_sources}
                LIBS modelc_back modelc_aids modelc_front)
else()
  target_link_libraries(${modelc_back_test_target} PRIVATE modelc_back modelc_aids)
endif()
target_include_directories(${modelc_back_test_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(${modelc_back_test_target} PRIVATE
  MPARSER_PATH="$<TARGET_FILE:mparser>"
  CPARSER_PATH="$<TARGET_FILE:cparser>"
  NAMECHECK_PATH="$<TARGET_FILE:namecheck>")
add_dependencies(${modelc_back_test_target} mparser cparser namecheck)

# In the host: the generated MATLAB files and the C source, built into a MEX module, against each other
# and against coefficients derived by hand.
add_octave_test(modelc_translator_host ${CMAKE_SOURCE_DIR}/tests/octave/test_translator_host.m)
set_tests_properties(modelc_translator_host PROPERTIES ENVIRONMENT
  "MODELC_MPARSER=$<TARGET_FILE:mparser>;MODELC_CPARSER=$<TARGET_FILE:cparser>;MODELC_MODELS=${CMAKE_SOURCE_DIR}/examples/models")
