#!/usr/bin/env python3
# What the .cu source step (zivirad-cu) costs: each compile command of a
# build that runs through it, and the same command with the compiler called
# directly, one after the other on the same worker (the order alternating), six
# workers, two passes. Commands that compile only through the step (launches,
# __shared__ declarations) are left out of the ratio. The step's time includes
# <cuda_runtime.h>, which it includes first as nvcc does; the direct command
# has only what the file includes.
#
#   scripts/cu_step_cost.py build/host
import os, subprocess, sys, time, shlex
from concurrent.futures import ThreadPoolExecutor
build = sys.argv[1]
out = subprocess.run(['ninja', '-C', build, '-t', 'commands'], capture_output=True, text=True).stdout
cmds = [l for l in out.splitlines() if '/zivirad-cu ' in l and l.split(' -c ')[-1].strip().endswith('.cu')]
scratch = os.path.join(build, 'cu_step_cost')
os.makedirs(scratch, exist_ok=True)
def variant(cmd, i, direct):
    a = shlex.split(cmd)
    if direct: a = a[1:]
    for k, x in enumerate(a):
        if x in ('-o', '-MF', '-MT'):
            a[k + 1] = os.path.join(scratch, '%d%s.%s' % (i, 'B' if direct else 'A', x[1:]))
    return a
def run(args):
    t = time.monotonic()
    rc = subprocess.run(args, cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return rc, time.monotonic() - t
def pair(job):
    i, cmd, p = job
    first_direct = (i + p) % 2 == 0
    r1 = run(variant(cmd, i, first_direct)); r2 = run(variant(cmd, i, not first_direct))
    d, s = (r1, r2) if first_direct else (r2, r1)
    return i, s, d
tot = {'s': 0.0, 'd': 0.0}; only = 0.0; n = 0; light = {'s': 0.0, 'd': 0.0}
for p in range(2):
    with ThreadPoolExecutor(6) as ex:
        for i, s, d in ex.map(pair, [(i, c, p) for i, c in enumerate(cmds)]):
            if d[0] != 0:
                only += s[1]; continue
            assert s[0] == 0
            tot['s'] += s[1]; tot['d'] += d[1]; n += 1
print('commands %d; pairs %d over 2 passes' % (len(cmds), n))
print('CPU-seconds of compiles: step %.1f, direct %.1f, ratio %.3f; step-only commands %.1f' % (tot['s'], tot['d'], tot['s'] / tot['d'], only))
