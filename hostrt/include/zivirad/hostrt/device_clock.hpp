// hostrt: the clocks and the sleep kernels call: clock(), clock64() and
// __nanosleep, with CUDA's names and signatures.
//
// Inside a kernel, clock() and clock64() read one counter per host worker
// (the processor's time-stamp counter where there is one): each call returns
// more than the calling thread's previous one, so elapsed "cycles" are never
// 0. Outside kernels clock() is the C library's processor time (hostrt
// provides the clock symbol and tells the two apart); clock64() there reads
// the same counter as in kernels.
#pragma once

#include <ctime>

long long clock64();

// Sleeps about ns nanoseconds, at most 1 ms as on a GPU (never less than
// ns below that). The worker sleeps with the thread: the other threads of its
// block wait meanwhile.
void __nanosleep(unsigned int ns);
