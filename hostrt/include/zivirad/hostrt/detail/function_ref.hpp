// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// a non-owning reference to a callable.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/function_ref.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include <type_traits>

namespace zivirad::hostrt::detail {

// A non-owning reference to a callable, valid for the duration of a call.
template <class Sig>
class function_ref;

template <class R, class... Args>
class function_ref<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, function_ref>>>
  function_ref(F& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* obj, Args... args) -> R { return (*static_cast<F*>(obj))(static_cast<Args>(args)...); }) {}
  R operator()(Args... args) const { return call_(obj_, static_cast<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

}  // namespace zivirad::hostrt::detail
