// The Sealwright class: each instance owns one keyed token-library Sealwright.
#pragma once

#include <Python.h>

namespace sealwright::python {

// The class object, created on the first request; nullptr with an exception set
// when it cannot be created. Borrowed: the process-wide cell keeps it alive.
PyTypeObject* sealwright_type();

}  // namespace sealwright::python
