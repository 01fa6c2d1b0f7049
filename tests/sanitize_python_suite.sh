#!/usr/bin/env bash
# The Python tests against a build with -DKORA_SANITIZE=ON (AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer).
#   tests/sanitize_python_suite.sh <sanitized build dir> [pytest arguments, default tests/python]
# Debian's python3 is not instrumented: the GCC runtimes are preloaded, and
# Python's allocator is plain malloc so that every object is seen. Reports go
# to files, one a process (the tests' child processes included, and without
# touching the output the tests read); tests/sanitizer_reports.py then fails
# the run on every report of this project's. The tests of resident memory are
# left out: the sanitizers' own bookkeeping grows it.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
shift
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:log_path=$reports/asan"
# A leak does not change a process's exit status (the tests compare them);
# the reports decide. use_tls=0: GCC 12's LeakSanitizer, walking the dynamic
# TLS of the libraries the interpreter loaded, reads a bogus block and dies
# ("Tracer caught signal 11"), aborting a process that did nothing wrong.
export LSAN_OPTIONS="exitcode=0:print_suppressions=0:use_tls=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1:log_path=$reports/ubsan"
export PYTHONPATH="$build/python" KORA_SOURCE_DIR="$PWD" KORA_BINARY_DIR="$build"

arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(tests/python)
/usr/bin/python3 -m pytest -q -p no:cacheprovider -k "not grow_memory" "${arguments[@]}"
tests_status=$?
unset LD_PRELOAD
/usr/bin/python3 tests/sanitizer_reports.py "$reports" "$PWD/" "$build/"
reports_status=$?
[ $tests_status -eq 0 ] && [ $reports_status -eq 0 ]
