#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds, then simulates and
# solves one recovery problem and one calibration problem and scores both.
#
#   tools/demo.sh [DIR]   work in DIR and keep its files (default: a temporary
#                         directory, removed at the end)
#
# Seeds are fixed, so every run makes the same problems. A solve that ends in
# "fail" (status 3) is reported and scored; any other error stops the demo.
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

echo "== Recovery: one vector, n = 128 unknowns, m = 4n magnitudes"
"$bin/tools/Velmora_Simulate" 1 --seed 1 | sed 's/^/  /'
solve "$bin/recovery/Velmora_Recovery" 1 --seed 1
"$bin/tools/Velmora_Score" truth1.txt output1.txt | sed 's/^/  /'

echo
echo "== Calibration: 16 rows, n = 64 unknowns each, p = 4n probes"
np=$(( jobs < 4 ? jobs : 4 ))
mpi=(mpirun --oversubscribe -np "$np")
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
"$bin/tools/Velmora_Simulate" 2 --layout calibration --seed 2 | sed 's/^/  /'
echo "  on $np MPI processes"
solve "${mpi[@]}" "$bin/calibration/Velmora_Calibration" 2 --seed 2
"$bin/tools/Velmora_Score" truth2.txt output2.txt -n 64 | sed 's/^/  /'

echo
if [ $# -gt 0 ]; then
  echo "Files are in $work: input<id>.txt (problem), truth<id>.txt (answer), output<id>.txt (result)."
fi
