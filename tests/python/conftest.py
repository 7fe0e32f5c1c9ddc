"""What the tests of the Python package share: the programs they compare with,
run as real processes in a scratch directory."""

import math
import os
import subprocess

import pytest


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set (run the tests through CTest)")
    return path


def run(argv, cwd, timeout=120):
    """Runs argv in cwd; returns the CompletedProcess (text output)."""
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def mpirun_prefix(np_):
    cmd = ["mpirun", "--oversubscribe"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd + ["-np", str(np_)]


def result_text(x):
    """x as the programs write it: two "%0.16f" lines per entry, "0" "0" for a NaN real part."""
    lines = []
    for z in x.reshape(-1):
        if z.real != z.real:
            lines += ["0", "0"]
        else:
            lines += ["%0.16f" % z.real, "%0.16f" % z.imag]
    return "".join(line + "\n" for line in lines)


def report_text(infos):
    """infos as the programs' report file writes them."""
    def real(v):
        if math.isnan(v):
            return "-nan" if math.copysign(1.0, v) < 0 else "nan"
        return "%.6e" % v
    # The learned values follow, in the order the solve's info lists them.
    learned = list(infos[0].get("learned", {})) if infos else []
    out = "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total"
    out += "".join("\t" + name for name in learned) + "\n"
    for k, i in enumerate(infos):
        out += (f"{k}\t{real(i['residual'])}\t{i['sweeps']}\t{i['tries']}\t{real(i['diff'])}\t"
                f"{i['status']}\t{i['sweeps_total']}")
        out += "".join("\t" + real(i["learned"][name]) for name in learned) + "\n"
    return out


def settings_of(pb):
    return dict(pb["settings"])
