// The constructor's `key` argument as a 128-bit master key.
#pragma once

#include <Python.h>

#include <optional>

#include "master_key.h"

namespace sealwright::python {

// Applies __index__, then refuses negative values (ValueError) and values of
// 2**128 or more (OverflowError). Returns nothing with the exception set.
std::optional<sealwright::MasterKey> to_master_key(PyObject* object);

}  // namespace sealwright::python
