"""The pip route: `pip install --no-build-isolation` into a fresh virtual
environment made with --system-site-packages builds the package from Debian's
tools alone, and the installed module solves exactly as the CMake build's.

The build compiles the module and the solver (a minute or so): CTest gives this
file the label "package" and a long timeout, a guard against a hang only."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import velmora
from conftest import program, run

SOLVE = """
import sys
import numpy as np
import velmora
print(velmora.__file__)
print(velmora.__version__)
pb, _ = velmora.simulate(n=24, m=96, seed=3)
x, _ = velmora.recover(pb["pattern"], pb["y"], **pb["settings"], seed=4, normalize=True)
pc, _ = velmora.simulate(layout="calibration", m=2, n=12, p=48, seed=5)
H, _ = velmora.calibrate(pc["pattern"], pc["y"], **pc["settings"], seed=6, tries=2)
np.save(sys.argv[1], np.concatenate([x, H.reshape(-1)]))
"""


def test_pip_installs_a_package_that_solves_as_the_cmake_build(tmp_path):
    source = os.environ.get("VELMORA_SOURCE_DIR")
    if not source:
        pytest.skip("VELMORA_SOURCE_DIR is not set (run the tests through CTest)")
    # pip builds in the tree it is given: a copy keeps the checkout clean.
    src = tmp_path / "src"
    shutil.copytree(source, src, ignore=shutil.ignore_patterns("build", "build-*", ".git",
                                                               "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=600)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = str(min(4, os.cpu_count() or 1))
    out = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                          "--no-cache-dir", str(src)], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=3000)
    assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-4000:]

    # The same solves by the installed package and by the CMake build's (on PYTHONPATH).
    runs = {}
    for name, interpreter, environ in (("pip", python, env), ("cmake", sys.executable, os.environ)):
        out = subprocess.run([interpreter, "-c", SOLVE, str(tmp_path / f"{name}.npy")],
                             env=environ, cwd=tmp_path, capture_output=True, text=True,
                             timeout=600)
        assert out.returncode == 0, out.stderr
        runs[name] = out.stdout.split()
    where, version = runs["pip"]
    assert where.startswith(str(venv) + os.sep)
    assert runs["cmake"][0].startswith(os.path.dirname(os.path.dirname(velmora.__file__)))
    versioned = run([program("VELMORA_RECOVERY_BIN"), "--version"], tmp_path)
    assert version == versioned.stdout.strip() == velmora.__version__
    pip, cmake = (np.load(tmp_path / f"{name}.npy") for name in ("pip", "cmake"))
    assert pip.dtype == np.complex128 and pip.tobytes() == cmake.tobytes()
