# The back ends, the program entries and the aids of the model translator.

add_library(modelc_back STATIC
  coefficient_entries.cpp
  matlab_writer.cpp
  c_writer.cpp
  translator_main.cpp)
target_link_libraries(modelc_back PUBLIC modelc_front)

# Aids for looking at models; no program calls them.
add_library(modelc_aids STATIC
  model_printer.cpp
  sample_model.cpp
  string_length.cpp)
target_link_libraries(modelc_aids PUBLIC modelc_front)

add_executable(mparser mparser.cpp)
target_link_libraries(mparser PRIVATE modelc_back)

add_executable(cparser cparser.cpp)
target_link_libraries(cparser PRIVATE modelc_back)

add_executable(namecheck namecheck.cpp)
target_link_libraries(namecheck PRIVATE modelc_back)

# The tests of these targets live in tests/modelc/programs.cmake, which that folder's CMakeLists.txt
# includes; until the folder has one, it is read once the whole tree has been configured.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/modelc/CMakeLists.txt
   AND EXISTS ${CMAKE_SOURCE_DIR}/tests/modelc/programs.cmake)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
                 CALL include ${CMAKE_SOURCE_DIR}/tests/modelc/programs.cmake)
endif()
