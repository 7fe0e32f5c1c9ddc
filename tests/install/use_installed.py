"""use_installed.py PREFIX: imports velmora from PREFIX and recovers a small
simulated problem with it; exits non-zero unless that works."""

import os
import sys

import velmora

prefix = os.path.realpath(sys.argv[1])
where = os.path.realpath(velmora.__file__)
if not where.startswith(prefix + os.sep):
    sys.exit(f"velmora imported from {where}, not from the installed tree {prefix}")
problem, truth = velmora.simulate(n=32, m=128, seed=8)
x, info = velmora.recover(problem["pattern"], problem["y"], **problem["settings"], seed=2)
error = velmora.score(truth, x)["error"]
print(f"{where}: {info['status']}, error {error:.3e}")
sys.exit(0 if info["status"] == "converged" and error < 1e-2 else 1)
