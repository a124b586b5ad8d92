#!/usr/bin/env bash
# Runs the BLAS level 1 to 3 test programs and the general-matrix (DGE) path of the LAPACK
# linear-equation test program with the derivative kernels preloaded in place of DSCAL, DSWAP,
# DGEMM, DGER, DTRSM, DGETF2, DLASWP, DGETRF, DGETRS and DGESV; fails when any program reports a
# failure. Runs in the current folder, where the programs write their summaries.
#
# The error-exit checks are off in every input file: a program checks them by waiting for a call of
# its own XERBLA, while the kernels report an illegal argument through their own function (a line
# " ** On entry to ..." on standard output, a failure here, since the programs pass valid arguments).
#
# usage: run_suite.sh <interposer library> <input folder> <xblat1d> <xblat2d> <xblat3d> <xlintstd>
#                     <folders of the reference shared libraries, colon-separated>
set -uo pipefail
interposer=$1 inputs=$2 level1=$3 level2=$4 level3=$5 linear=$6 reference_libraries=$7

failures=0
# fail <message> [<output file> <extended regular expression of the lines to show>]
fail() {
  echo "FAILED: $1"
  if (($# == 3)); then grep -E -m 10 "$3" "$2"; fi
  failures=$((failures + 1))
}

# The reference shared libraries are put first so that the LAPACK routines the programs call are
# the reference ones, whose calls of the ten routines reach the preloaded kernels.
run() {
  local output=$1
  shift
  LD_LIBRARY_PATH=$reference_libraries${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} LD_PRELOAD=$interposer "$@" \
    > "$output" 2>&1 || fail "$(basename "$1") exited with status $?"
  local kernel_report='^ \*\* On entry to'
  if grep -Eq "$kernel_report" "$output"; then
    fail "$(basename "$1"): a kernel reported an illegal argument" "$output" "$kernel_report"
  fi
}

# The sum of the numbers that the extended regular expression's first group captures in a file.
sum_of() { sed -En "s/$1/\\1/p" "$2" | awk '{ s += $1 } END { print s + 0 }'; }

run blas_level1.log "$level1"
routines=$(grep -c "Test of subprogram" blas_level1.log)
passed=$(grep -c -- "----- PASS -----" blas_level1.log)
if grep -q FAIL blas_level1.log || ((routines == 0 || passed != routines)); then
  fail "BLAS level 1 (see blas_level1.log)" blas_level1.log 'FAIL'
fi

for level in 2 3; do
  program=level$level
  run blas_level$level.log "${!program}" < "$inputs/blas_level$level.in"
  summary=blas_level$level.out
  if ! grep -q "END OF TESTS" "$summary" || grep -q '\*\*\*' "$summary" ||
    ! grep -q "PASSED THE COMPUTATIONAL TESTS" "$summary"; then
    fail "BLAS level $level (see $summary)" "$summary" '\*\*\*'
  fi
  declare "calls$level=$(sum_of '.*TESTS \( *([0-9]+) CALLS\).*' "$summary")"
done

run linear_equations.out "$linear" < "$inputs/linear_equations.in"
if ! grep -q "End of tests" linear_equations.out || grep -Eqi 'fail|\*\*\*|error messages' linear_equations.out ||
  ! grep -q "All tests for DGE routines passed" linear_equations.out ||
  ! grep -Eq "All tests for DGE drivers +passed" linear_equations.out; then
  fail "DGE linear equations (see linear_equations.out)" linear_equations.out '[Ff]ail|\*\*\*|error messages'
fi
dge_tests=$(sum_of '.* ([0-9]+) tests (run|failed).*' linear_equations.out)

echo "BLAS level 1: $passed of $routines routines passed"
echo "BLAS level 2: $calls2 calls; level 3: $calls3 calls; DGE: $dge_tests tests"
((failures == 0))
