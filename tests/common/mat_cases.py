#!/usr/bin/env python3
"""Writes problem and result files the way MATLAB's save(..., '-v7.3') does,
for test_mat_files: h5py and numpy, not the project's writer.

    mat_cases.py DIR

MATLAB's files are HDF5 behind a 512-byte user block that starts with its
128-byte header; every variable carries the attribute MATLAB_class; arrays are
stored with their dimensions reversed (an m x 1 vector has shape (1, m));
numbers are doubles; a sparse matrix is a group holding jc, ir (0-based) and
data, with the attribute MATLAB_sparse = its rows; a logical is uint8.

Every file is a small variant of one recovery problem (m = 3, n = 2, the
pattern [[1, 0], [1, 1], [0, 1]]) or of one calibration problem (2 rows,
n = 2, p = 3, the same pattern), named after the one thing it changes.
"""
import os
import sys

import h5py
import numpy as np

JC = [0, 2, 4]
IR = [0, 1, 1, 2]
Y_REC = [0.1, 1.5, 2.25]
Y_CAL = [[0.1, 1.5, 2.25], [3.0, 0.5, 1e-300]]  # rows x p, as MATLAB holds it
SETTINGS = dict(delta=1e-6, rho=0.5, xm=0.0, xv=0.25, t_max=100, eps=1e-8, disp=0,
                damp=0.97, vnf=1e-10)


def header(version=b"\x00\x02", text=b"MATLAB 7.3 MAT-file, Platform: GLNXA64, "
           b"Created on: Fri Dec 25 12:00:00 2026 HDF5 schema 1.00 ."):
    return text.ljust(116, b" ") + b"\0" * 8 + version + b"IM"


def put_class(obj, cls):
    obj.attrs.create("MATLAB_class", np.bytes_(cls))


def put_double(f, name, value):
    """A MATLAB double array: value as MATLAB holds it, stored transposed."""
    a = np.atleast_2d(np.asarray(value, dtype=float))
    f[name] = a.T
    put_class(f[name], "double")


def put_sparse(f, name, jc, ir, rows, cls="logical", data=None):
    g = f.create_group(name)
    put_class(g, cls)
    g.attrs.create("MATLAB_sparse", np.uint64(rows))
    g["jc"] = np.array(jc, np.uint64)
    if len(ir):
        g["ir"] = np.array(ir, np.uint64)
        if data is None:
            data = np.ones(len(ir), np.uint8 if cls == "logical" else float)
        g["data"] = np.asarray(data)


def mat_file(path, layout="recovery", skip=(), values=None, f_cls="logical", f_data=None,
             f_ir=None, y=None, write_f=None):
    """One problem file; skip leaves variables out, values replaces settings."""
    values = dict(values or {})
    with h5py.File(path, "w", userblock_size=512) as f:
        rec = layout == "recovery"
        if "F" not in skip:
            if write_f:
                write_f(f)
            else:
                put_sparse(f, "F", JC, f_ir or IR, 3, f_cls, f_data)
        for k, v in SETTINGS.items():
            v = values.get(k, v)
            if k not in skip:
                put_double(f, k, v)
        name = "y" if rec else "Y"
        if name not in skip:
            put_double(f, name, y if y is not None else (np.array(Y_REC)[:, None] if rec else Y_CAL))
    with open(path, "r+b") as fp:
        fp.write(header())


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # Read as given.
    mat_file(p("ok_logical.mat"))
    mat_file(p("ok_double_f_row_y.mat"), f_cls="double", y=[Y_REC])  # y 1 x m
    mat_file(p("ok_calibration.mat"), "calibration")
    mat_file(p("ok_defaults.mat"), skip=("t_max", "eps", "disp", "damp", "vnf"))
    mat_file(p("ok_int32_t_max.mat"), skip=("t_max",))
    with h5py.File(p("ok_int32_t_max.mat"), "a") as f:
        f["t_max"] = np.array([[100]], np.int32)
        put_class(f["t_max"], "int32")
    # Refused.
    mat_file(p("bad_t_max_fraction.mat"), values=dict(t_max=2.5))
    mat_file(p("bad_f_value.mat"), f_cls="double", f_data=[1.0, 1.0, 2.0, 1.0])
    mat_file(p("bad_y_orientation.mat"), "calibration", y=np.array(Y_CAL).T)
    mat_file(p("bad_full_f.mat"), write_f=lambda f: put_double(f, "F", [[1, 0], [1, 1], [0, 1]]))
    mat_file(p("bad_missing_rho.mat"), skip=("rho",))
    mat_file(p("bad_y_length.mat"), y=[[1.0, 2.0]])
    mat_file(p("bad_ir_range.mat"), f_ir=[0, 1, 1, 3])
    mat_file(p("bad_calibration_as_recovery.mat"), "calibration")
    with open(p("bad_v5.mat"), "wb") as fp:
        fp.write(header(b"\x00\x01", b"MATLAB 5.0 MAT-file, Platform: GLNXA64") + b"\0" * 64)

    # Results as MATLAB saves a complex n x 1 vector and a rows x n matrix.
    x = np.array([0.5 - 0.25j, -1.0 + 2.0j, complex(1e-310, -0.0)])
    X = np.array([[0.5 - 0.25j, -1.0 + 2.0j, 3.0], [0.0, 1.0j, -2.0 + 0.5j]])
    complex_type = np.dtype([("real", "<f8"), ("imag", "<f8")])
    for name, var, value in (("result_vector.mat", "x", x[:, None]), ("result_matrix.mat", "X", X)):
        with h5py.File(p(name), "w", userblock_size=512) as f:
            stored = np.empty(value.T.shape, complex_type)
            stored["real"], stored["imag"] = value.T.real, value.T.imag
            f[var] = stored
            put_class(f[var], "double")
        with open(p(name), "r+b") as fp:
            fp.write(header())


if __name__ == "__main__":
    main(sys.argv[1])
