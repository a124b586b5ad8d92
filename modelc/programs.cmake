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

