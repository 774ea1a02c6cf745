// Internal faults: broken invariants that no input can cause. They are thrown, not
// returned, and the Python boundary turns them into its internal-fault exception.
#pragma once

#include <stdexcept>

namespace sealwright {

class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_fault(const char* what) { throw InternalFault(what); }

}  // namespace sealwright
