#!/usr/bin/env python3
"""Writes HDF5 problem and result files the way other programs do, for
test_h5_files: h5py and numpy, not the project's writer.

    h5_cases.py DIR

Every file is a small variant of one recovery problem (m = 3, n = 2, the
pattern [[1, 0], [1, 1], [0, 1]]) or of one calibration problem (m = 2 rows,
n = 2, p = 3, the same pattern), named after the one thing it changes.
"""
import os
import sys

import h5py
import numpy as np

JC = [0, 2, 4]
IR = [0, 1, 1, 2]
Y_REC = [0.1, 1.5, 2.25]
Y_CAL = [[0.1, 1.5, 2.25], [3.0, 0.5, 1e-300]]
SETTINGS = dict(delta=1e-6, rho=0.5, xm=0.0, xv=0.25, t_max=100, eps=1e-8, disp=0,
                damp=0.97, vnf=1e-10)


def fixed_string(value, pad, size):
    """A fixed-length ASCII string type with the given padding, as MATLAB and
    C programs write them."""
    t = h5py.h5t.C_S1.copy()
    t.set_size(size)
    t.set_strpad(pad)
    return t


def put_string_attr(f, name, value, pad=None, size=None):
    raw = value.encode()
    if pad is None:
        f.attrs[name] = value  # h5py: variable-length UTF-8
        return
    t = fixed_string(value, pad, size or len(raw))
    space = h5py.h5s.create(h5py.h5s.SCALAR)
    a = h5py.h5a.create(f.id, name.encode(), t, space)
    a.write(np.array(raw.ljust(size or len(raw), b' ' if pad == h5py.h5t.STR_SPACEPAD else b'\0'),
                     dtype='S%d' % (size or len(raw))))


def problem(path, layout="recovery", skip=(), attrs=None, data=None, layout_attr=None):
    """One problem file; skip leaves attributes or datasets out, attrs and data
    replace them (a value of None there leaves it out too)."""
    attrs = dict(attrs or {})
    data = dict(data or {})
    with h5py.File(path, "w") as f:
        if "layout" not in skip:
            if layout_attr:
                layout_attr(f)
            else:
                f.attrs["layout"] = layout
        sizes = dict(m=3, n=2, nnz=4) if layout == "recovery" else dict(m=2, n=2, p=3, nnz=4)
        for k, v in {**sizes, **SETTINGS}.items():
            v = attrs.get(k, v)
            if k not in skip and v is not None:
                f.attrs[k] = v
        y = Y_REC if layout == "recovery" else Y_CAL
        for k, v in dict(jc=np.array(JC), ir=np.array(IR), y=np.array(y)).items():
            v = data.get(k, v)
            if k not in skip and v is not None:
                f[k] = v


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # Read as given.
    problem(p("ok_plain.h5"))
    problem(p("ok_calibration.h5"), "calibration")
    problem(p("ok_float32_y.h5"), "calibration", data=dict(y=np.array(Y_CAL, dtype="<f4")))
    problem(p("ok_big_endian_y.h5"), data=dict(y=np.array(Y_REC, dtype=">f8")))
    problem(p("ok_int64_pattern.h5"), data=dict(jc=np.array(JC, "<i8"), ir=np.array(IR, "<i8")))
    problem(p("ok_uint_pattern.h5"), data=dict(jc=np.array(JC, "u4"), ir=np.array(IR, "u1")))
    problem(p("ok_int16_be_pattern.h5"), data=dict(jc=np.array(JC, ">i2"), ir=np.array(IR, ">u2")))
    problem(p("ok_int32_sizes.h5"), attrs=dict(m=np.int32(3), n=np.uint8(2), nnz=np.uint64(4),
                                                t_max=np.int16(100)))
    problem(p("ok_float32_settings.h5"), attrs=dict(damp=np.float32(0.75)))
    problem(p("ok_integer_real.h5"), attrs=dict(xm=0, delta=np.uint8(1)))
    problem(p("ok_one_element_attrs.h5"), attrs=dict(m=np.array([3]), delta=np.array([[1e-6]])))
    problem(p("ok_fixed_nullterm.h5"), layout_attr=lambda f: put_string_attr(
        f, "layout", "recovery", h5py.h5t.STR_NULLTERM, 16))
    problem(p("ok_fixed_nullpad.h5"), layout_attr=lambda f: put_string_attr(
        f, "layout", "recovery", h5py.h5t.STR_NULLPAD, 8))
    problem(p("ok_fixed_spacepad.h5"), layout_attr=lambda f: put_string_attr(
        f, "layout", "recovery", h5py.h5t.STR_SPACEPAD, 12))
    problem(p("ok_fixed_bytes.h5"), layout_attr=lambda f: f.attrs.create(
        "layout", np.bytes_("recovery")))

    # Refused.
    problem(p("bad_transposed_y.h5"), "calibration", data=dict(y=np.array(Y_CAL).T.copy()))
    problem(p("bad_y_shape.h5"), data=dict(y=np.array(Y_REC + [1.0])))
    problem(p("bad_y_two_dims.h5"), data=dict(y=np.array([Y_REC])))
    problem(p("bad_y_integers.h5"), data=dict(y=np.array([1, 2, 3], "u2")))
    problem(p("bad_y_long_double.h5"), data=dict(y=np.array(Y_REC, np.longdouble)))
    problem(p("bad_jc_shape.h5"), data=dict(jc=np.array([0, 2, 3, 4])))
    problem(p("bad_jc_floats.h5"), data=dict(jc=np.array(JC, "f8")))
    problem(p("bad_jc0.h5"), data=dict(jc=np.array([1, 2, 4])))
    problem(p("bad_jc_decreasing.h5"), data=dict(jc=np.array([0, 3, 2]), ir=np.array([0, 1])),
            attrs=dict(nnz=2))
    problem(p("bad_jc_end.h5"), data=dict(jc=np.array([0, 2, 3])))
    problem(p("bad_ir_range.h5"), data=dict(ir=np.array([0, 1, 1, 3])))
    problem(p("bad_ir_negative.h5"), data=dict(ir=np.array([0, -1, 1, 2], "i1")))
    problem(p("bad_ir_beyond_int.h5"), data=dict(ir=np.array([0, 2**40, 1, 2], "i8")))
    problem(p("bad_ir_uint_beyond_int.h5"), data=dict(ir=np.array([0, 2**31, 1, 2], "u4")))
    problem(p("bad_missing_eps.h5"), skip=("eps",))
    problem(p("bad_missing_p.h5"), "calibration", skip=("p",))
    problem(p("bad_missing_layout.h5"), skip=("layout",))
    problem(p("bad_missing_ir.h5"), skip=("ir",))
    problem(p("bad_missing_y.h5"), skip=("y",))
    problem(p("bad_t_max_float.h5"), attrs=dict(t_max=100.0))
    problem(p("bad_m_negative.h5"), attrs=dict(m=-3))
    problem(p("bad_n_beyond_int.h5"), attrs=dict(n=np.uint64(2**32)))
    problem(p("bad_real_beyond_2_53.h5"), attrs=dict(vnf=2**53 + 1))
    problem(p("bad_delta_string.h5"), attrs=dict(delta="small"))
    problem(p("bad_m_two_values.h5"), attrs=dict(m=np.array([3, 3])))
    problem(p("bad_layout_other.h5"), "calibration")  # read as a recovery problem
    problem(p("bad_layout_unknown.h5"), layout_attr=lambda f: f.attrs.create("layout", "vector"))
    problem(p("bad_layout_number.h5"), layout_attr=lambda f: f.attrs.create("layout", 1))
    with open(p("bad_not_hdf5.h5"), "w") as f:
        f.write("3 2 4\n")

    # Storage elsewhere: virtual and external datasets, whole, broken or short.
    # Where a value has no storage HDF5 reads the fill value, without an error.
    with h5py.File(p("virtual_source.h5"), "w") as f:
        f["y"] = np.array(Y_REC)
        f["y_short"] = np.array(Y_REC[:2])
        f["jc"] = np.array(JC)

    def virtual(name, source, dset, key="y", like=np.array(Y_REC)):
        """A problem whose dataset key maps source's dset, claimed to be like `like`."""
        lay = h5py.VirtualLayout(shape=like.shape, dtype=like.dtype)
        lay[:] = h5py.VirtualSource(source, dset, shape=like.shape)
        problem(p(name), skip=(key,))
        with h5py.File(p(name), "a") as f:
            f.create_virtual_dataset(key, lay, fillvalue=0)

    virtual("ok_virtual_y.h5", "virtual_source.h5", "y")
    virtual("ok_virtual_self.h5", ".", "y_data")  # "." is the file itself
    with h5py.File(p("ok_virtual_self.h5"), "a") as f:
        f["y_data"] = np.array(Y_REC)
    virtual("bad_virtual_missing_file.h5", "gone_source.h5", "y")
    virtual("bad_virtual_missing_dataset.h5", "virtual_source.h5", "y_gone")
    virtual("bad_virtual_short_source.h5", "virtual_source.h5", "y_short")
    virtual("bad_virtual_missing_jc.h5", "gone_source.h5", "jc", key="jc", like=np.array(JC))

    def external(name, raw, cut=None):
        problem(p(name), skip=("y",))
        raw = os.path.abspath(p(raw))  # HDF5 looks for a relative one from the working directory
        with h5py.File(p(name), "a") as f:
            f.create_dataset("y", shape=(3,), dtype="f8", external=[(raw, 0, 24)])
            f["y"][...] = np.array(Y_REC)
        if cut is not None:
            os.truncate(raw, cut)

    external("ok_external_y.h5", "external_y.bin")
    external("bad_external_short.h5", "external_short.bin", cut=16)
    external("bad_external_missing.h5", "external_missing.bin")
    os.remove(p("external_missing.bin"))

    # Storage never written: read, with a warning that it holds only fill values.
    problem(p("warn_unwritten_y.h5"), skip=("y",))
    with h5py.File(p("warn_unwritten_y.h5"), "a") as f:
        f.create_dataset("y", shape=(3,), dtype="f8", chunks=(2,))
    problem(p("warn_part_written_y.h5"), "calibration", skip=("y",))
    with h5py.File(p("warn_part_written_y.h5"), "a") as f:
        f.create_dataset("y", shape=(2, 3), dtype="f8", chunks=(1, 3))
        f["y"][0] = np.array(Y_CAL[0])

    # Result files, as h5py writes complex arrays.
    x = np.array([[0.5 - 0.25j, -1.0 + 2.0j], [0.0, complex(1e-310, -0.0)]])
    with h5py.File(p("result_complex128.h5"), "w") as f:
        f["x"] = x
    with h5py.File(p("result_complex64.h5"), "w") as f:
        f["x"] = x[0].astype(np.complex64)
    with h5py.File(p("result_real.h5"), "w") as f:
        f["x"] = x.real
    with h5py.File(p("result_missing.h5"), "w") as f:
        f["y"] = x


if __name__ == "__main__":
    main(sys.argv[1])
