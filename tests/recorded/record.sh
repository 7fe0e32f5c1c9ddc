#!/usr/bin/env bash
# Re-records the expected files of the recorded cases from a build's programs.
# Only for a change that is meant to alter results: say why in the commit.
#   tests/recorded/record.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
while read -r name program np id args; do
  case "$name" in ''|'#'*) continue ;; esac
  dir="$here/cases/$name"
  work=$(mktemp -d)
  cp "$dir/input$id.txt" "$work/"
  if [ "$program" = recovery ]; then
    cmd=("$build/recovery/Velmora_Recovery")
  else
    cmd=("${mpi[@]}" -np "$np" "$build/calibration/Velmora_Calibration")
  fi
  # shellcheck disable=SC2086
  (cd "$work" && "${cmd[@]}" "$id" $args </dev/null >"$work/stdout" 2>/dev/null) || true
  cp "$work/output$id.txt" "$dir/expected_output.txt"
  cp "$work/report$id.txt" "$dir/expected_report.txt"
  # Only a recovery case pins its stdout: the ranks of a job interleave theirs.
  if [ -f "$dir/expected_stdout.txt" ]; then cp "$work/stdout" "$dir/expected_stdout.txt"; fi
  rm -rf "$work"
  echo "recorded $name"
done < "$here/cases.txt"
