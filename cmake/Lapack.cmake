# The toolkit links the reference BLAS and LAPACK statically. Debian's alternatives may point
# libblas.so.3 at an optimised BLAS whose results differ in rounding; the exact-value tests
# compare against the reference routines, so the reference archives are linked explicitly.
set(_multiarch_dirs /usr/lib/x86_64-linux-gnu /usr/lib/aarch64-linux-gnu /usr/lib)
find_library(REFERENCE_BLAS_A NAMES libblas.a
  PATHS ${_multiarch_dirs} PATH_SUFFIXES blas NO_DEFAULT_PATH REQUIRED)
find_library(REFERENCE_LAPACK_A NAMES liblapack.a
  PATHS ${_multiarch_dirs} PATH_SUFFIXES lapack NO_DEFAULT_PATH REQUIRED)
find_library(GFORTRAN_LIB NAMES gfortran libgfortran.so.5 REQUIRED
  PATHS ${_multiarch_dirs} /usr/lib/gcc/x86_64-linux-gnu/12 /usr/lib/gcc/aarch64-linux-gnu/12)

add_library(reference_lapack INTERFACE)
target_link_libraries(reference_lapack INTERFACE
  ${REFERENCE_LAPACK_A} ${REFERENCE_BLAS_A} ${GFORTRAN_LIB} m)
