# Builds MEX modules that the host (GNU Octave here) loads with its mexFunction interface.
find_program(MKOCTFILE mkoctfile REQUIRED)
find_program(OCTAVE_CLI octave-cli REQUIRED)

execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
  OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
  OUTPUT_VARIABLE OCTAVE_LIB_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

# add_mex_module(<name> SOURCES ... LIBS ...) -> <name>.mex in the build directory's mex/ folder.
function(add_mex_module name)
  cmake_parse_arguments(MEX "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_mex MODULE ${MEX_SOURCES})
  target_include_directories(${name}_mex PRIVATE ${OCTAVE_INCLUDE_DIR} ${OCTAVE_INCLUDE_DIR}/..)
  target_link_directories(${name}_mex PRIVATE ${OCTAVE_LIB_DIR})
  target_link_libraries(${name}_mex PRIVATE ${MEX_LIBS} octinterp octave)
  target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${name}_mex PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex)
endfunction()

set(MEX_DIR ${CMAKE_BINARY_DIR}/mex)

# add_octave_test(<name> <script.m> [ADDRESS_SPACE <bytes>]): runs the script in octave-cli with the
# modules on the path, with ADDRESS_SPACE under that address-space limit (prlimit --as).
# The script signals failure by calling error() or exit(1). These tests carry the label "host".
function(add_octave_test name script)
  cmake_parse_arguments(OCT "" "ADDRESS_SPACE" "" ${ARGN})
  set(limit)
  if(OCT_ADDRESS_SPACE)
    find_program(PRLIMIT prlimit REQUIRED)
    set(limit ${PRLIMIT} --as=${OCT_ADDRESS_SPACE})
  endif()
  add_test(NAME ${name}
    COMMAND ${limit} ${OCTAVE_CLI} --no-gui --norc --no-window-system --quiet
            --eval "addpath('${MEX_DIR}'); addpath('${CMAKE_SOURCE_DIR}/tests/octave'); try, run('${script}'); catch err, disp(err.message); for s = err.stack', printf('  at %s line %d\\n', s.name, s.line); end; exit(1); end; exit(0);"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1500 LABELS host)
endfunction()
