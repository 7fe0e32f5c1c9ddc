#!/usr/bin/env bash
# Prints the Debian packages of tools/packages.txt, one a line: all of them, or
# with "demo" those the demo needs.
#
#   apt-get install $(tools/packages.sh)
set -euo pipefail
awk -v only="${1:-}" '!/^#/ && NF && (only == "" || $2 == only) { print $1 }' \
  "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
