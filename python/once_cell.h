// A cell filled once with an object that then lives as long as the cell: every
// cell belongs to one interpreter's state (interpreter_state.h), which releases
// its object when that interpreter ends. Waiters block on a PyMutex, which
// detaches the waiting thread from the interpreter, so a thread holding the
// interpreter never waits on a creator that needs it (with or without a global
// interpreter lock).
#pragma once

#include <Python.h>

#include <atomic>

#include "py_ref.h"

namespace sealwright::python {

class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;
  // Drops the stored object; the owning interpreter must be attached.
  ~OnceCell() { Py_XDECREF(value_.load(std::memory_order_relaxed)); }

  // Returns the stored object (borrowed; the cell keeps it alive), creating it with
  // `create` (which returns a PyRef, empty with an exception set on failure) on the
  // first request. A failed creation leaves the cell empty.
  template <class Create>
  PyObject* get(Create&& create) {
    if (PyObject* ready = peek()) return ready;
    PyMutex_Lock(&mutex_);
    struct Unlock {
      PyMutex* mutex;
      ~Unlock() { PyMutex_Unlock(mutex); }
    } unlock{&mutex_};
    if (PyObject* ready = value_.load(std::memory_order_relaxed)) return ready;
    PyRef made = create();
    PyObject* stored = made.release();
    if (stored != nullptr) value_.store(stored, std::memory_order_release);
    return stored;
  }

  // The stored object, or nullptr while the cell is empty; never creates it.
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  PyMutex mutex_{};
};

}  // namespace sealwright::python
