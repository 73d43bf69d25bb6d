// The streams as the rest of the runtime waits for them: the implicit
// synchronisation of blocking calls, and a device's reset.
#pragma once

#include "zivirad/hostrt.hpp"

namespace zivirad::hostrt::detail {

// Before a call on the legacy default stream that blocks (a synchronous copy
// or fill, a launch not on a stream): runs the held work it comes after, the
// legacy stream's and the blocking streams' of the current device.
// cudaErrorNotPermitted inside a host function or stream callback (recorded
// as the last error); else cudaSuccess.
cudaError_t blocking_call();
// The same before an allocation or a free, which comes after all of the
// device's held work, on every stream.
cudaError_t device_call();
// blocking_call for the launches the library makes itself: no error.
void before_direct_launch();

// Whether the calling thread runs a host function or stream callback.
bool in_stream_callback();

// cudaDeviceReset's part: the device's held work is dropped (work another
// host thread runs is waited for), its streams and events are no more.
void reset_device_streams(int device);
// hostrt::reset's part: held work runs, the mode from the environment again.
void reset_streams();

}  // namespace zivirad::hostrt::detail
