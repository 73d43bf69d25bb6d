// hostrt: the name and the text of every error code.
#include "zivirad/hostrt.hpp"

#include <algorithm>
#include <iterator>

namespace {

struct error_text {
  cudaError_t code;
  const char* name;
  const char* text;
};

#define HOSTRT_ERROR(code, text) \
  { code, #code, text }

// In increasing order of code, for the binary search.
constexpr error_text error_texts[] = {
    HOSTRT_ERROR(cudaSuccess, "no error"),
    HOSTRT_ERROR(cudaErrorInvalidValue, "invalid argument"),
    HOSTRT_ERROR(cudaErrorMemoryAllocation, "out of memory"),
    HOSTRT_ERROR(cudaErrorInitializationError, "initialization error"),
    HOSTRT_ERROR(cudaErrorCudartUnloading, "driver shutting down"),
    HOSTRT_ERROR(cudaErrorProfilerDisabled, "profiler disabled while using external profiling tool"),
    HOSTRT_ERROR(cudaErrorProfilerNotInitialized, "profiler not initialized"),
    HOSTRT_ERROR(cudaErrorProfilerAlreadyStarted, "profiler already started"),
    HOSTRT_ERROR(cudaErrorProfilerAlreadyStopped, "profiler already stopped"),
    HOSTRT_ERROR(cudaErrorInvalidConfiguration, "invalid configuration argument"),
    HOSTRT_ERROR(cudaErrorInvalidPitchValue, "invalid pitch argument"),
    HOSTRT_ERROR(cudaErrorInvalidSymbol, "invalid device symbol"),
    HOSTRT_ERROR(cudaErrorInvalidHostPointer, "invalid host pointer"),
    HOSTRT_ERROR(cudaErrorInvalidDevicePointer, "invalid device pointer"),
    HOSTRT_ERROR(cudaErrorInvalidTexture, "invalid texture reference"),
    HOSTRT_ERROR(cudaErrorInvalidTextureBinding, "texture is not bound to a pointer"),
    HOSTRT_ERROR(cudaErrorInvalidChannelDescriptor, "invalid channel descriptor"),
    HOSTRT_ERROR(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"),
    HOSTRT_ERROR(cudaErrorAddressOfConstant, "invalid address of constant"),
    HOSTRT_ERROR(cudaErrorTextureFetchFailed, "fetch from texture failed"),
    HOSTRT_ERROR(cudaErrorTextureNotBound, "cannot fetch from a texture that is not bound"),
    HOSTRT_ERROR(cudaErrorSynchronizationError, "incorrect use of __syncthreads()"),
    HOSTRT_ERROR(cudaErrorInvalidFilterSetting, "linear filtering not supported for non-float type"),
    HOSTRT_ERROR(cudaErrorInvalidNormSetting, "read as normalized float not supported for 32-bit non float type"),
    HOSTRT_ERROR(cudaErrorMixedDeviceExecution, "device emulation mode and device execution mode cannot be mixed"),
    HOSTRT_ERROR(cudaErrorNotYetImplemented, "feature not yet implemented"),
    HOSTRT_ERROR(cudaErrorMemoryValueTooLarge, "memory size or pointer value too large to fit in 32 bit"),
    HOSTRT_ERROR(cudaErrorStubLibrary, "CUDA driver is a stub library"),
    HOSTRT_ERROR(cudaErrorInsufficientDriver, "CUDA driver version is insufficient for CUDA runtime version"),
    HOSTRT_ERROR(cudaErrorCallRequiresNewerDriver, "API call is not supported in the installed CUDA driver"),
    HOSTRT_ERROR(cudaErrorInvalidSurface, "invalid surface reference"),
    HOSTRT_ERROR(cudaErrorDuplicateVariableName, "duplicate global variable looked up by string name"),
    HOSTRT_ERROR(cudaErrorDuplicateTextureName, "duplicate texture looked up by string name"),
    HOSTRT_ERROR(cudaErrorDuplicateSurfaceName, "duplicate surface looked up by string name"),
    HOSTRT_ERROR(cudaErrorDevicesUnavailable, "CUDA-capable device(s) is/are busy or unavailable"),
    HOSTRT_ERROR(cudaErrorIncompatibleDriverContext, "incompatible driver context"),
    HOSTRT_ERROR(cudaErrorMissingConfiguration, "__global__ function call is not configured"),
    HOSTRT_ERROR(cudaErrorPriorLaunchFailure, "unspecified launch failure in prior launch"),
    HOSTRT_ERROR(cudaErrorLaunchMaxDepthExceeded, "launch would exceed maximum depth of nested launches"),
    HOSTRT_ERROR(cudaErrorLaunchFileScopedTex, "launch uses file-scoped textures, which are not supported"),
    HOSTRT_ERROR(cudaErrorLaunchFileScopedSurf, "launch uses file-scoped surfaces, which are not supported"),
    HOSTRT_ERROR(cudaErrorSyncDepthExceeded, "device synchronization would exceed the nesting depth limit"),
    HOSTRT_ERROR(cudaErrorLaunchPendingCountExceeded, "launch would exceed the pending launch count limit"),
    HOSTRT_ERROR(cudaErrorInvalidDeviceFunction, "invalid device function"),
    HOSTRT_ERROR(cudaErrorNoDevice, "no CUDA-capable device is detected"),
    HOSTRT_ERROR(cudaErrorInvalidDevice, "invalid device ordinal"),
    HOSTRT_ERROR(cudaErrorDeviceNotLicensed, "device doesn't have valid Grid license"),
    HOSTRT_ERROR(cudaErrorSoftwareValidityNotEstablished, "integrity checks failed"),
    HOSTRT_ERROR(cudaErrorStartupFailure, "startup failure in cuda runtime"),
    HOSTRT_ERROR(cudaErrorInvalidKernelImage, "device kernel image is invalid"),
    HOSTRT_ERROR(cudaErrorDeviceUninitialized, "invalid device context"),
    HOSTRT_ERROR(cudaErrorMapBufferObjectFailed, "mapping of buffer object failed"),
    HOSTRT_ERROR(cudaErrorUnmapBufferObjectFailed, "unmapping of buffer object failed"),
    HOSTRT_ERROR(cudaErrorArrayIsMapped, "array is mapped"),
    HOSTRT_ERROR(cudaErrorAlreadyMapped, "resource already mapped"),
    HOSTRT_ERROR(cudaErrorNoKernelImageForDevice, "no kernel image is available for execution on the device"),
    HOSTRT_ERROR(cudaErrorAlreadyAcquired, "resource already acquired"),
    HOSTRT_ERROR(cudaErrorNotMapped, "resource not mapped"),
    HOSTRT_ERROR(cudaErrorNotMappedAsArray, "resource not mapped as array"),
    HOSTRT_ERROR(cudaErrorNotMappedAsPointer, "resource not mapped as pointer"),
    HOSTRT_ERROR(cudaErrorECCUncorrectable, "uncorrectable ECC error encountered"),
    HOSTRT_ERROR(cudaErrorUnsupportedLimit, "limit is not supported on this architecture"),
    HOSTRT_ERROR(cudaErrorDeviceAlreadyInUse, "exclusive-thread device already in use by a different thread"),
    HOSTRT_ERROR(cudaErrorPeerAccessUnsupported, "peer access is not supported between these two devices"),
    HOSTRT_ERROR(cudaErrorInvalidPtx, "a PTX JIT compilation failed"),
    HOSTRT_ERROR(cudaErrorInvalidGraphicsContext, "invalid OpenGL or DirectX context"),
    HOSTRT_ERROR(cudaErrorNvlinkUncorrectable, "uncorrectable NVLink error detected during the execution"),
    HOSTRT_ERROR(cudaErrorJitCompilerNotFound, "PTX JIT compiler library not found"),
    HOSTRT_ERROR(cudaErrorUnsupportedPtxVersion, "the provided PTX was compiled with an unsupported toolchain"),
    HOSTRT_ERROR(cudaErrorJitCompilationDisabled, "PTX JIT compilation was disabled"),
    HOSTRT_ERROR(cudaErrorUnsupportedExecAffinity, "the provided execution affinity is not supported by the device"),
    HOSTRT_ERROR(cudaErrorUnsupportedDevSideSync,
                 "the provided PTX contains an unsupported device-side synchronization"),
    HOSTRT_ERROR(cudaErrorInvalidSource, "device kernel image is invalid"),
    HOSTRT_ERROR(cudaErrorFileNotFound, "file not found"),
    HOSTRT_ERROR(cudaErrorSharedObjectSymbolNotFound, "shared object symbol not found"),
    HOSTRT_ERROR(cudaErrorSharedObjectInitFailed, "shared object initialization failed"),
    HOSTRT_ERROR(cudaErrorOperatingSystem, "OS call failed or operation not supported on this OS"),
    HOSTRT_ERROR(cudaErrorInvalidResourceHandle, "invalid resource handle"),
    HOSTRT_ERROR(cudaErrorIllegalState, "the operation cannot be performed in the present state"),
    HOSTRT_ERROR(cudaErrorLossyQuery, "attempted introspection would be semantically lossy"),
    HOSTRT_ERROR(cudaErrorSymbolNotFound, "named symbol not found"),
    HOSTRT_ERROR(cudaErrorNotReady, "device not ready"),
    HOSTRT_ERROR(cudaErrorIllegalAddress, "an illegal memory access was encountered"),
    HOSTRT_ERROR(cudaErrorLaunchOutOfResources, "too many resources requested for launch"),
    HOSTRT_ERROR(cudaErrorLaunchTimeout, "the launch timed out and was terminated"),
    HOSTRT_ERROR(cudaErrorLaunchIncompatibleTexturing, "launch uses incompatible texturing mode"),
    HOSTRT_ERROR(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled"),
    HOSTRT_ERROR(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled"),
    HOSTRT_ERROR(cudaErrorSetOnActiveProcess, "cannot set while device is active in this process"),
    HOSTRT_ERROR(cudaErrorContextIsDestroyed, "context is destroyed"),
    HOSTRT_ERROR(cudaErrorAssert, "device-side assert triggered"),
    HOSTRT_ERROR(cudaErrorTooManyPeers, "peer mapping resources exhausted"),
    HOSTRT_ERROR(cudaErrorHostMemoryAlreadyRegistered, "part or all of the requested memory range is already mapped"),
    HOSTRT_ERROR(cudaErrorHostMemoryNotRegistered, "pointer does not correspond to a registered memory region"),
    HOSTRT_ERROR(cudaErrorHardwareStackError, "hardware stack error"),
    HOSTRT_ERROR(cudaErrorIllegalInstruction, "an illegal instruction was encountered"),
    HOSTRT_ERROR(cudaErrorMisalignedAddress, "misaligned address"),
    HOSTRT_ERROR(cudaErrorInvalidAddressSpace, "operation not supported on global/shared address space"),
    HOSTRT_ERROR(cudaErrorInvalidPc, "invalid program counter"),
    HOSTRT_ERROR(cudaErrorLaunchFailure, "unspecified launch failure"),
    HOSTRT_ERROR(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch"),
    HOSTRT_ERROR(cudaErrorNotPermitted, "operation not permitted"),
    HOSTRT_ERROR(cudaErrorNotSupported, "operation not supported"),
    HOSTRT_ERROR(cudaErrorSystemNotReady, "system not yet initialized"),
    HOSTRT_ERROR(cudaErrorSystemDriverMismatch, "system has unsupported display driver / cuda driver combination"),
    HOSTRT_ERROR(cudaErrorCompatNotSupportedOnDevice, "forward compatibility was attempted on non supported HW"),
    HOSTRT_ERROR(cudaErrorMpsConnectionFailed, "MPS client failed to connect to the MPS control daemon or server"),
    HOSTRT_ERROR(cudaErrorMpsRpcFailure, "the remote procedural call between the MPS server and client failed"),
    HOSTRT_ERROR(cudaErrorMpsServerNotReady, "MPS server is not ready to accept new MPS client requests"),
    HOSTRT_ERROR(cudaErrorMpsMaxClientsReached,
                 "the hardware resources required to create an MPS client are exhausted"),
    HOSTRT_ERROR(cudaErrorMpsMaxConnectionsReached,
                 "the hardware resources required for device connections are exhausted"),
    HOSTRT_ERROR(cudaErrorMpsClientTerminated, "the MPS client has been terminated by the server"),
    HOSTRT_ERROR(cudaErrorCdpNotSupported, "CUDA dynamic parallelism is not supported in this configuration"),
    HOSTRT_ERROR(cudaErrorCdpVersionMismatch, "unsupported interaction between versions of CUDA dynamic parallelism"),
    HOSTRT_ERROR(cudaErrorStreamCaptureUnsupported, "operation not permitted when stream is capturing"),
    HOSTRT_ERROR(cudaErrorStreamCaptureInvalidated, "operation failed due to a previous error during capture"),
    HOSTRT_ERROR(cudaErrorStreamCaptureMerge, "operation would result in a merge of separate capture sequences"),
    HOSTRT_ERROR(cudaErrorStreamCaptureUnmatched, "capture was not ended in the same stream as it began"),
    HOSTRT_ERROR(cudaErrorStreamCaptureUnjoined, "capturing stream has unjoined work"),
    HOSTRT_ERROR(cudaErrorStreamCaptureIsolation, "dependency created on uncaptured work in another stream"),
    HOSTRT_ERROR(cudaErrorStreamCaptureImplicit,
                 "operation would make the legacy stream depend on a capturing blocking stream"),
    HOSTRT_ERROR(cudaErrorCapturedEvent, "operation not permitted on an event last recorded in a capturing stream"),
    HOSTRT_ERROR(cudaErrorStreamCaptureWrongThread,
                 "attempt to terminate a thread-local capture sequence from another thread"),
    HOSTRT_ERROR(cudaErrorTimeout, "wait operation timed out"),
    HOSTRT_ERROR(cudaErrorGraphExecUpdateFailure,
                 "the graph update was not performed because it violated update constraints"),
    HOSTRT_ERROR(cudaErrorExternalDevice, "an async error has occurred in an external entity outside of CUDA"),
    HOSTRT_ERROR(cudaErrorInvalidClusterSize, "a kernel launch error has occurred due to cluster misconfiguration"),
    HOSTRT_ERROR(cudaErrorFunctionNotLoaded, "the function handle is not loaded"),
    HOSTRT_ERROR(cudaErrorInvalidResourceType, "one or more resources are not valid resource types for the operation"),
    HOSTRT_ERROR(cudaErrorInvalidResourceConfiguration,
                 "one or more resources are insufficient or non-applicable for the operation"),
    HOSTRT_ERROR(cudaErrorUnknown, "unknown error"),
    HOSTRT_ERROR(cudaErrorApiFailureBase, "api failure base"),
};

#undef HOSTRT_ERROR

const error_text* find(cudaError_t error) {
  const auto* end = std::end(error_texts);
  const auto* it = std::lower_bound(std::begin(error_texts), end, error,
                                    [](const error_text& e, cudaError_t code) { return e.code < code; });
  return it != end && it->code == error ? it : nullptr;
}

}  // namespace

const char* cudaGetErrorName(cudaError_t error) {
  const error_text* e = find(error);
  return e != nullptr ? e->name : "unrecognized error code";
}

const char* cudaGetErrorString(cudaError_t error) {
  const error_text* e = find(error);
  return e != nullptr ? e->text : "unrecognized error code";
}
