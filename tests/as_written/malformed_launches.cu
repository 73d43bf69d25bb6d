// Launches (and a __shared__ declaration) that must not compile, one per case
// (CASE_<name> defined): each fails with an error at the line marked
// "error: <name>".
#include <zivirad/platform.hpp>

__global__ void put(int* out, int value) { out[0] = value; }

template <class T>
__global__ void put_through(T* out) {
  out[0] = T();
}

template <class T>
__global__ void put_value(int* out, T value) {
  out[0] = value;
}

void host_put(int* out, int value) { out[0] = value; }
__device__ void device_put(int* out) { out[0] = 1; }
template <class T>
void host_through(T* out) {
  out[0] = T();
}

#if defined(CASE_IN_HEADER)
#include "malformed_launch.cuh"
#endif

void launches(int* p, int n, cudaStream_t s) {
  (void)n;
  (void)s;
#if defined(CASE_ONE_VALUE)
  put<<<1>>>(p, 1);  // error: ONE_VALUE
#elif defined(CASE_FIVE_VALUES)
  put<<<1, 1, 0, s, 0>>>(p, 1);  // error: FIVE_VALUES
#elif defined(CASE_NO_VALUES)
  put<<<>>>(p, 1);  // error: NO_VALUES
#elif defined(CASE_NO_ARGUMENTS)
  put<<<1, 1>>>;  // error: NO_ARGUMENTS
#elif defined(CASE_NO_CLOSE)
  // clang-format off
  put<<<1, 1(p, 1);  // error: NO_CLOSE
  // clang-format on
#elif defined(CASE_UNBALANCED_ARGUMENTS)
  put<<<1, 1>>>(p, (1);  // error: UNBALANCED_ARGUMENTS
}
#elif defined(CASE_NO_KERNEL)
  <<<1, 1>>>(p, 1);  // error: NO_KERNEL
#elif defined(CASE_NESTED_CONFIG)
  put<<<put<<<1, 1>>>(p, 1), 1>>>(p, 1);  // error: NESTED_CONFIG
#elif defined(CASE_TOO_MANY_ARGUMENTS)
  put<<<1, 1>>>(p, 1, 2);  // error: TOO_MANY_ARGUMENTS
#elif defined(CASE_NOT_DEDUCED)
  put_through<<<1, 1>>>(n);  // error: NOT_DEDUCED
#elif defined(CASE_BRACED_DEDUCED)
  put_through<<<1, 1>>>({p});  // error: BRACED_DEDUCED
#elif defined(CASE_BRACED_DEDUCED_VALUE)
  put_value<<<1, 1>>>(p, {1});  // error: BRACED_DEDUCED_VALUE
#elif defined(CASE_HOST_FUNCTION)
  host_put<<<1, 1>>>(p, 1);  // error: HOST_FUNCTION
#elif defined(CASE_DEVICE_FUNCTION)
  ::device_put<<<1, 1>>>(p);  // error: DEVICE_FUNCTION
#elif defined(CASE_HOST_TEMPLATE)
  host_through<<<1, 1>>>(p);  // error: HOST_TEMPLATE
#elif defined(CASE_INT_STREAM)
  put<<<1, 1, 0, n>>>(p, 1);  // error: INT_STREAM
#elif defined(CASE_MID_LINE)
  if (n > 0) put<<<1, 1, 0, n>>>(p, 1);  // error: MID_LINE
#elif defined(CASE_AFTER_BRACES)
  put<<<1, 1>>>({p}, {s}, not_declared);  // error: AFTER_BRACES
#elif defined(CASE_POINTER_SHARED_BYTES)
  put<<<1, 1, p>>>(p, 1);  // error: POINTER_SHARED_BYTES
#elif defined(CASE_SHARED_INITIALIZER)
  __shared__ int count = 0;  // error: SHARED_INITIALIZER
  (void)count;
#elif defined(CASE_NARROWING_IN_BRACES)
  zivirad::launch_config config{1, 1, n};  // error: NARROWING_IN_BRACES
  zivirad::launch_kernel(put, config, p, 1);
#endif
}
