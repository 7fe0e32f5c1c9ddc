#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds, then simulates and
# solves one recovery problem and one calibration problem and scores both.
#
#   tools/demo.sh [DIR]   work in DIR and keep its files (default: a temporary
#                         directory, removed at the end)
#
# The problems are drawn at "raw" scale, E|x|^2 = 1, the way measurements in a
# lab's own units come, and solved the way such data should be: --normalize
# brings them to the solver's scale and back, --tries restarts a row that fails
# or leaves a large residual, --report writes each row's residual. Seeds are
# fixed, so every run makes the same problems. A solve that ends in "fail"
# (status 3) is reported and scored; any other error stops the demo.
#
# It installs only the packages the programs need (tools/packages.sh demo);
# JOBS=N builds with N parallel jobs and runs the calibration on at most N
# processes (default: every core, and at most 4 processes).
velmora_need=demo
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# A solver's status must survive the pipe that indents its output.
set -o pipefail

bin="$velmora_root/build"
if [ $# -gt 0 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# Runs a solver command; status 3 is a failed solve, which is worth scoring.
solve() {
  local start=${EPOCHREALTIME/./} status=0
  "$@" | sed 's/^/  | /' || status=$?
  local us=$(( ${EPOCHREALTIME/./} - start ))
  printf '  solved in %d.%d s\n' $(( us / 1000000 )) $(( us / 100000 % 10 ))
  if [ "$status" -eq 3 ]; then
    echo "  the solve reported \"fail\" (status 3): its result still gets scored"
  elif [ "$status" -ne 0 ]; then
    echo "  the solve stopped with status $status" >&2
    exit "$status"
  fi
}

echo "== Recovery: one vector, n = 128 unknowns, m = 4n magnitudes, E|x|^2 = 1"
"$bin/tools/Velmora_Simulate" 1 --energy 1 --seed 1 | sed 's/^/  /'
solve "$bin/recovery/Velmora_Recovery" 1 --seed 1 --normalize --tries 4
"$bin/tools/Velmora_Score" truth1.txt output1.txt | sed 's/^/  /'

echo
echo "== Calibration: 16 rows, n = 64 unknowns each, p = 4n probes, E|x|^2 = 1"
np=$(( jobs < 4 ? jobs : 4 ))
mpi=(mpirun --oversubscribe -np "$np")
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
"$bin/tools/Velmora_Simulate" 2 --layout calibration --energy 1 --seed 2 | sed 's/^/  /'
echo "  on $np MPI processes"
solve "${mpi[@]}" "$bin/calibration/Velmora_Calibration" 2 --seed 2 --normalize --tries 4 --report
"$bin/tools/Velmora_Score" truth2.txt output2.txt -n 64 | sed 's/^/  /'
echo "  per-row quality (report2.txt): rows whose residual is small are the ones to keep"
sed -n '1,6s/^/  /p' report2.txt
echo "  ..."

echo
if [ $# -gt 0 ]; then
  echo "Files are in $work: input<id>.txt (problem), truth<id>.txt (answer), output<id>.txt (result),"
  echo "report2.txt (per-row quality)."
fi
