// Output buffers that are Python objects, so the library writes a token straight
// into a new str and a plaintext straight into a new bytes, with no copy.
#pragma once

#include <Python.h>

#include "fault.h"
#include "output_buffer.h"
#include "py_ref.h"

namespace sealwright::python {

// A str of one-byte (ASCII) kind: tokens are ASCII by construction.
class StrResult final : public sealwright::OutputBuffer {
 public:
  std::uint8_t* reserve(std::size_t size) override {
    object_ = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
    if (!object_) sealwright::internal_fault("the token str could not be created");
    return PyUnicode_1BYTE_DATA(object_.get());
  }
  PyObject* release() noexcept { return object_.release(); }

 private:
  PyRef object_;
};

class BytesResult final : public sealwright::OutputBuffer {
 public:
  std::uint8_t* reserve(std::size_t size) override {
    object_ = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!object_) sealwright::internal_fault("the plaintext bytes could not be created");
    return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object_.get()));
  }
  PyObject* release() noexcept { return object_.release(); }

 private:
  PyRef object_;
};

}  // namespace sealwright::python
