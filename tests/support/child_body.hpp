// Bodies a test runs in a process of its own: the test program started with
// --zivirad-child=<name> runs the body of that name instead of its tests, and
// exits with 0 if none of its assertions failed (run_child_body in child.hpp
// starts one).
#pragma once

namespace zivirad::test {

using child_body = void (*)();

// Records body under name (unique in the program); true, for a static's initialiser.
bool register_child_body(const char* name, child_body body);

}  // namespace zivirad::test

// ZIVIRAD_CHILD_BODY(name) { ... }: a body of GoogleTest assertions, as in a test.
#define ZIVIRAD_CHILD_BODY(name)                                              \
  void zivirad_child_body_##name();                                           \
  [[maybe_unused]] const bool zivirad_child_body_registered_##name =          \
      ::zivirad::test::register_child_body(#name, zivirad_child_body_##name); \
  void zivirad_child_body_##name()
