// The Backend class: two member objects per interpreter, printed as their qualified
// names, converting to 0 and 1, equal to themselves and to their integer.
#pragma once

#include <Python.h>

#include <optional>

#include "backend.h"

namespace sealwright::python {

// The calling interpreter's class object, created on its first request there;
// nullptr with an exception set when it cannot be created. Borrowed: the
// interpreter's state keeps it alive until the interpreter ends.
PyTypeObject* backend_type();

// Conversion of an argument: the member's value, read under a shared borrow.
// Returns nothing with TypeError set for any other object.
std::optional<sealwright::Backend> to_backend(PyObject* object);

}  // namespace sealwright::python
