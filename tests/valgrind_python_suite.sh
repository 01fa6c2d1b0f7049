#!/usr/bin/env bash
# The Python tests under Valgrind's memcheck, against an ordinary build.
#   tests/valgrind_python_suite.sh <build dir> [pytest arguments, default: the tests that run native code here]
# Python's allocator is plain malloc, so that memcheck sees every object.
# Memory errors and definite leaks fail the run; the interpreter's own
# allocations left at exit are suppressed (tests/valgrind_python.supp). Only
# the pytest process is checked: the child processes that some tests start
# run the same code as the tests in the parent, and the sanitizer pass
# (tests/sanitize_python_suite.sh) checks them too. By default the files
# whose native work is all in child processes are left out (under memcheck
# they took half of the pass, checking no native code of this project's):
# test_plot.py (matplotlib drawing here, the runs in children),
# test_cluster.py (the Dask client here, the scheduler, workers and runs in
# children) and test_resume.py (runs in children only). The tests of
# resident memory are left out, memcheck's own bookkeeping grows it.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
shift
arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(tests/python --ignore=tests/python/test_plot.py
  --ignore=tests/python/test_cluster.py --ignore=tests/python/test_resume.py)

export PYTHONMALLOC=malloc
export PYTHONPATH="$build/python" KORA_SOURCE_DIR="$PWD" KORA_BINARY_DIR="$build"
log="$build/valgrind_python_suite.log"
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --suppressions=tests/valgrind_python.supp \
  --trace-children=no --num-callers=40 --log-file="$log" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -k "not grow_memory" "${arguments[@]}"
status=$?
sed -n 's/^==[0-9]*== \(ERROR SUMMARY\|   definitely lost\|   indirectly lost\)/\1/p' "$log"
if [ $status -ne 0 ]; then
  echo "valgrind: status $status; the report is in $log" >&2
fi
exit $status
