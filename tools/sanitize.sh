#!/usr/bin/env bash
# Builds the whole project a second time with AddressSanitizer and UBSan into
# build-asan/ and runs the test suite there, MPI jobs included.
#
# Fails on a failing test and on any sanitizer report from any process the
# tests start: the test programs, the programs they run, every MPI rank. Each
# report goes to a log file of its own (log_path), so a report from a program
# whose non-zero exit a test expected still fails the run.
#
# Built with clang: its AddressSanitizer and UBSan share one runtime, so UBSan's
# reports reach the log files too (with GCC's two runtimes they go to stderr
# only, where a test that expects a failing exit would swallow them).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# A build directory configured with another compiler cannot be switched over.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/velmora-sanitize-XXXXXX")
trap 'rm -rf "$logs"' EXIT

# Set before building too: test discovery runs the instrumented test programs.
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
# Leaks inside the MPI library and its helpers are theirs, not ours; see the file.
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
# Open MPI's memory hooks patch malloc and free, which AddressSanitizer owns.
export OMPI_MCA_memory=^patcher

reports() {
  local found=1
  for f in "$logs"/asan* "$logs"/ubsan*; do
    [ -e "$f" ] || continue
    found=0
    echo "=== sanitizer report: $(basename "$f")"
    cat "$f"
  done
  return $found
}

if ! CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
     -DVELMORA_BENCH=OFF >"$logs/build.txt" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" >>"$logs/build.txt" 2>&1; then
  cat "$logs/build.txt"
  reports || true
  echo "sanitizer build failed" >&2
  exit 1
fi

status=0
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600) || status=$?
if reports; then
  echo "sanitizer reports found (above)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "sanitizers: no reports"
exit "$status"
