#!/usr/bin/env bash
# Builds the problem-reader fuzzer with clang into build-fuzz/ and runs it.
#
#   tools/fuzz.sh [SECONDS] [libFuzzer options...]
#
# First every file in tests/fuzz/regressions/ and tests/fuzz/corpus/ is run once
# through the fuzzer's checks; then it fuzzes for SECONDS (default 30) starting
# from a copy of the seed corpus, so the repository is never written to. A
# finding is kept in build-fuzz/findings/ and shown in hex; the status is then 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-30}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=OFF >"$work/build.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" --target fuzz_problem_reader >>"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "fuzzer build failed" >&2
  exit 1
fi
fuzzer="$build/tests/fuzz/fuzz_problem_reader"

findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings" "$work/corpus"

show_findings() {
  local f
  for f in "$findings"/*; do
    [ -e "$f" ] || continue
    echo "=== finding $f:"
    od -A d -c "$f" | head -40
  done
}

# Known inputs first: a regression must fail here, not after a lucky mutation.
if ! "$fuzzer" -artifact_prefix="$findings/" "$root"/tests/fuzz/regressions/* \
     "$root"/tests/fuzz/corpus/* >"$work/replay.log" 2>&1; then
  cat "$work/replay.log"
  show_findings
  echo "a known input fails the fuzzer's checks" >&2
  exit 1
fi

cp "$root"/tests/fuzz/corpus/* "$work/corpus/"
# -malloc_limit_mb: no input here is large, so a large allocation means a size
# went unchecked against the file.
status=0
(cd "$work" && "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
   -dict="$root/tests/fuzz/problem.dict" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
   -malloc_limit_mb=16 -artifact_prefix="$findings/" "$@" corpus) >"$work/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|stat::|Done )' "$work/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -60 "$work/fuzz.log"
  show_findings
  echo "the fuzzer found a problem (input kept in $findings)" >&2
  exit 1
fi
