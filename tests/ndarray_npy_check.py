#!/usr/bin/env python3
"""Checks the .npy files of `vureraru2-ndarray to-npy` against the record file.

Usage: ndarray_npy_check.py RECORDS TYPE OUTDIR STEM

Reads RECORDS on its own (count, sizes, elements, little-endian), loads every
OUTDIR/STEM.K.npy with numpy.load and compares dtype, shape, order and the
element bits exactly; also that there is no file for a record that does not
exist. Prints one line per failure and exits 1 if any.
"""
import os
import struct
import sys

import numpy


def records(path, dtype):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (d,) = struct.unpack_from("<i", data, pos)
        pos += 4
        sizes = list(struct.unpack_from("<%di" % d, data, pos)) if d > 0 else []
        pos += 4 * len(sizes)
        n = 0
        if d > 0:
            n = 1
            for s in sizes:
                n = n * s if s > 0 else 0
        elems = numpy.frombuffer(data, dtype=dtype, count=n, offset=pos)
        pos += 4 * n
        shape = tuple(max(s, 0) for s in sizes) if d > 0 else (0,)
        yield shape, elems


def main():
    path, type_name, outdir, stem = sys.argv[1:5]
    dtype = numpy.dtype({"float32": "<f4", "int32": "<i4"}[type_name])
    failures = []
    k = -1
    for k, (shape, elems) in enumerate(records(path, dtype)):
        name = os.path.join(outdir, "%s.%d.npy" % (stem, k))
        a = numpy.load(name)
        if a.dtype != dtype:
            failures.append("%s: dtype %s, expected %s" % (name, a.dtype.str, dtype.str))
        if a.shape != shape:
            failures.append("%s: shape %s, expected %s" % (name, a.shape, shape))
        if not a.flags["C_CONTIGUOUS"]:
            failures.append("%s: not in C order" % name)
        # Bits, not values: NaN payloads and signed zeros must come through.
        if a.tobytes() != elems.tobytes():
            failures.append("%s: elements differ from record %d" % (name, k))
    extra = os.path.join(outdir, "%s.%d.npy" % (stem, k + 1))
    if os.path.exists(extra):
        failures.append("%s exists, but the file has %d records" % (extra, k + 1))
    if k < 0:
        failures.append("%s holds no records" % path)
    for line in failures:
        print(line)
    print("checked %d records" % (k + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
