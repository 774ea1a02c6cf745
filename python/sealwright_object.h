// The layout of a Sealwright instance, shared by the class and its methods.
#pragma once

#include <Python.h>

#include <cstdint>

#include "sealwright.h"

namespace sealwright::python {

struct SealwrightObject {
  PyObject_HEAD
  sealwright::Sealwright cipher;  // constructed in place by the constructor
  std::int32_t borrow;
};

inline SealwrightObject* as_sealwright(PyObject* self) {
  return reinterpret_cast<SealwrightObject*>(self);
}

// The methods, with the fast calling convention.
PyObject* sealwright_encrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames);
PyObject* sealwright_decrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames);
PyObject* sealwright_decrypt_for(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames);

}  // namespace sealwright::python
