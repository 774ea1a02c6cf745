// The Backend class: two member objects per process, printed as their qualified
// names, converting to 0 and 1, equal to themselves and to their integer.
#pragma once

#include <Python.h>

#include <optional>

#include "backend.h"

namespace sealwright::python {

// The class object, created on the first request; nullptr with an exception set
// when it cannot be created. Borrowed: the process-wide cell keeps it alive.
PyTypeObject* backend_type();

// Conversion of an argument: the member's value, read under a shared borrow.
// Returns nothing with TypeError set for any other object.
std::optional<sealwright::Backend> to_backend(PyObject* object);

}  // namespace sealwright::python
