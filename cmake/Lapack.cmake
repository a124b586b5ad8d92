# The toolkit links the reference BLAS and LAPACK statically. Debian's alternatives may point
# libblas.so.3 at an optimised BLAS whose results differ in rounding; the exact-value tests
# compare against the reference routines, so the reference archives are linked explicitly.
find_library(REFERENCE_BLAS_A NAMES libblas.a PATH_SUFFIXES blas REQUIRED)
find_library(REFERENCE_LAPACK_A NAMES liblapack.a PATH_SUFFIXES lapack REQUIRED)

# The archives are compiled Fortran: they need the Fortran runtime of the compiler that built them,
# which the C++ compiler of the same suite knows the place of.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgfortran.so
  OUTPUT_VARIABLE GFORTRAN_LIB OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${GFORTRAN_LIB}" OR NOT EXISTS "${GFORTRAN_LIB}")
  find_library(GFORTRAN_LIB NAMES gfortran libgfortran.so.5 REQUIRED)
endif()

add_library(reference_lapack INTERFACE)
target_link_libraries(reference_lapack INTERFACE
  ${REFERENCE_LAPACK_A} ${REFERENCE_BLAS_A} ${GFORTRAN_LIB} m)
