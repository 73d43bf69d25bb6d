// The output the library's self-test routines print, as documented: what
// vureraru2-selftest --check compares with, and the module tests too.
// "{x}", "{0}" and "{1}" stand for numbers: see selftest::expected in
// apps/selftest_runner.hpp.
#pragma once

namespace zivirad::selftest_expected {

constexpr const char* banner = "VURERARU2: Cuda Library Tests.\n";

constexpr const char* test_cuarray =
    "q1.length=100\n"
    "error: res=1\n"
    "sum of array: 4950\n";

// The times vary from run to run.
constexpr const char* test_dbuff_rand_dpr32 =
    "Tests of dbuff_rand_dpr32...\n"
    "dbuff_rand_dpr32 exec time: {x} msec\n"
    "copy (5000,5000) to host time: {x} msec\n"
    "dbuff_rand_dpr32n exec time: {x} msec\n"
    "copy (5000,5000) to host time: {x} msec\n";

constexpr const char* test_riduduzor1 = "pi = 3.1415926535897936\n";

constexpr const char* test_divodururur1 =
    "test_divodururur1:\n"
    "array[0], size 5\n"
    "array[1], size 5\n"
    "array[2], size 5\n"
    "array[3], size 5\n"
    "array[4], size 5\n"
    "array[0], size 0\n"
    "array[1], size 1\n"
    "array[2], size 2\n"
    "array[3], size 3\n"
    "array[4], size 4\n";

constexpr const char* test_cucomp128_1 =
    "sizeof double=64\n"
    "sizeof double=64\n"
    "sizeof complex=128\n"
    "sizeof cucomp128=128\n"
    "a=1.0000 + 1.0000i\n"
    "b=1.0000 + -1.0000i\n"
    "c=a+b: c=2.0000 + 0.0000i\n"
    "c=a-b: c=0.0000 + 2.0000i\n"
    "c=a*b: c=2.0000 + 0.0000i\n"
    "c=a/b: c=0.0000 + 1.0000i\n"
    "abs(a)=1.4142\n"
    "arg(a)=0.2500 pi\n";

constexpr const char* test_cucomp64_1 =
    "sizeof float=32\n"
    "sizeof double=64\n"
    "sizeof complex=64\n"
    "sizeof cucomp64=64\n"
    "a=1.0000 + 1.0000i\n"
    "b=1.0000 + -1.0000i\n"
    "c=a+b: c=2.0000 + 0.0000i\n"
    "c=a-b: c=0.0000 + 2.0000i\n"
    "c=a*b: c=2.0000 + 0.0000i\n"
    "c=a/b: c=0.0000 + 1.0000i\n"
    "abs(a)=1.4142\n"
    "arg(a)=0.2500 pi\n";

constexpr const char* test_dprg32 =
    "Tests for dprg:\n"
    "dpr32_randf test\n"
    "seed: 3343222 rand: 0.0062\n"
    "seed: 286709143 rand: 0.5340\n"
    "seed: 52604904 rand: 0.0980\n"
    "seed: 16415593 rand: 0.0306\n"
    "seed: 321900826 rand: 0.5996\n"
    "seed: 439548411 rand: 0.8187\n"
    "seed: 125038348 rand: 0.2329\n"
    "seed: 246634829 rand: 0.4594\n"
    "seed: 411275710 rand: 0.7661\n"
    "seed: 251240799 rand: 0.4680\n"
    "\n"
    "\n"
    "dpr32_randnf test\n"
    "seed: 286709143 rand: -3.1145\n"
    "seed: 16415593 rand: 2.1158\n"
    "seed: 439548411 rand: 0.4233\n"
    "seed: 246634829 rand: -1.6519\n"
    "seed: 251240799 rand: -0.7153\n"
    "seed: 221174321 rand: -1.1152\n"
    "seed: 205982659 rand: -0.6643\n"
    "seed: 455163413 rand: 0.8041\n"
    "seed: 463960359 rand: 0.9556\n"
    "seed: 367969529 rand: -0.6747\n";

constexpr const char* test_dprg64 =
    "Tests for dprg:\n"
    "dpr64_randd test\n"
    "seed: 159817190 rand: 0.0372\n"
    "seed: 736809936 rand: 0.1716\n"
    "seed: 1985699599 rand: 0.4623\n"
    "seed: 200606033 rand: 0.0467\n"
    "seed: 4084787310 rand: 0.9511\n"
    "seed: 2050899676 rand: 0.4775\n"
    "seed: 2266303679 rand: 0.5277\n"
    "seed: 2620607403 rand: 0.6102\n"
    "seed: 2739304525 rand: 0.6378\n"
    "seed: 1549205096 rand: 0.3607\n"
    "\n"
    "\n"
    "dpr64_randf test\n"
    "seed: 159817190 rand: 0.0372\n"
    "seed: 736809936 rand: 0.1716\n"
    "seed: 1985699599 rand: 0.4623\n"
    "seed: 200606033 rand: 0.0467\n"
    "seed: 4084787310 rand: 0.9511\n"
    "seed: 2050899676 rand: 0.4775\n"
    "seed: 2266303679 rand: 0.5277\n"
    "seed: 2620607403 rand: 0.6102\n"
    "seed: 2739304525 rand: 0.6378\n"
    "seed: 1549205096 rand: 0.3607\n";

constexpr const char* test_cuvect2_1 = "";

// Both three-dimensional tests, double and single precision. The matrices
// come from rand(), which other routines may have drawn from before; the
// rest follows from them to rounding.
constexpr const char* test_cudavect_logic1 =
    "3 dim vector and matrix functional tests on host side\n"
    "ma[0,0] = {x}\n"
    "ma[0,1] = {x}\n"
    "ma[0,2] = {x}\n"
    "ma[1,0] = {x}\n"
    "ma[1,1] = {x}\n"
    "ma[1,2] = {x}\n"
    "ma[2,0] = {x}\n"
    "ma[2,1] = {x}\n"
    "ma[2,2] = {x}\n"
    "mb[0,0] = {x}\n"
    "mb[0,1] = {x}\n"
    "mb[0,2] = {x}\n"
    "mb[1,0] = {x}\n"
    "mb[1,1] = {x}\n"
    "mb[1,2] = {x}\n"
    "mb[2,0] = {x}\n"
    "mb[2,1] = {x}\n"
    "mb[2,2] = {x}\n"
    "mc[0,0] = 1.000\n"
    "mc[0,1] = {0}\n"
    "mc[0,2] = {0}\n"
    "mc[1,0] = {0}\n"
    "mc[1,1] = 1.000\n"
    "mc[1,2] = {0}\n"
    "mc[2,0] = {0}\n"
    "mc[2,1] = {0}\n"
    "mc[2,2] = 1.000\n"
    "a[0] = 1.000, b[0] = {1}\n"
    "a[1] = 1.000, b[1] = {1}\n"
    "a[2] = 1.000, b[2] = {1}\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732\n"
    "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577\n"
    "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577\n"
    "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000\n";

}  // namespace zivirad::selftest_expected
