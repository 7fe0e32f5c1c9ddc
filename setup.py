"""Builds the package velmora for pip through the project's own CMake build.

The compiled module must give the programs' results bit for bit, which depends
on the sources and on the flags (-ffp-contract=off, no fast math, Highway's
dispatch of the channel): CMake holds both, so the module is built by CMake,
for the interpreter that runs this, and only copied into place here. A second
list of sources and flags would drift from it.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version CMake's project() declares, which the programs' --version prints."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Velmora\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        sys.exit("setup.py: CMakeLists.txt declares no project(Velmora VERSION ...)")
    return found.group(1)


class cmake_build_ext(build_ext):
    def build_extension(self, ext):
        work = os.path.join(os.path.abspath(self.build_temp), "cmake")
        # Make's default is one job; an unbounded -j would swamp a shared machine.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", HERE, "-B", work, f"-DPython_EXECUTABLE={sys.executable}",
                        "-DBUILD_TESTING=OFF", "-DVELMORA_BENCH=OFF"], check=True)
        subprocess.run(["cmake", "--build", work, "--target", "_velmora", "--parallel", jobs],
                       check=True)
        built = glob.glob(os.path.join(work, "python", "velmora", "_velmora*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one module _velmora in {work}, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["velmora"],
    package_dir={"velmora": "python/velmora"},
    ext_modules=[Extension("velmora._velmora", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    # build/ is the CMake build's own directory.
    options={"build": {"build_base": "build-pip"}},
)
