// The Sealwright class: each instance owns one keyed token-library Sealwright.
#pragma once

#include <Python.h>

namespace sealwright::python {

// The calling interpreter's class object, created on its first request there;
// nullptr with an exception set when it cannot be created. Borrowed: the
// interpreter's state keeps it alive until the interpreter ends.
PyTypeObject* sealwright_type();

}  // namespace sealwright::python
