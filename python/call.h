// The machinery every entry from the interpreter goes through: argument binding,
// argument conversion with its notes, the shared borrow of the instance, library
// errors as ValueError, and the boundary guard that keeps C++ exceptions out of
// the interpreter.
#pragma once

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "error.h"
#include "py_ref.h"

namespace sealwright::python {

// One fixed record per callable.
struct Callable {
  const char* full_name;  // "Sealwright.encrypt()"
  std::span<const char* const> parameters;
  Py_ssize_t required;          // leading parameters without a default
  Py_ssize_t positional_only = 0;  // leading parameters that cannot be passed by keyword

  Py_ssize_t size() const noexcept { return static_cast<Py_ssize_t>(parameters.size()); }
};

// Binds the fast calling convention's vector and keyword names. `out` has one slot
// per parameter and receives borrowed references (nullptr where not given).
// Returns false with a TypeError set.
bool bind_vector_by_name(const Callable& callable, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames, std::span<PyObject*> out);
// The same, with the entry points' common call (positional arguments only, and
// enough of them) bound here, inline. The slots are a fixed-size array so that
// the copy is N plain moves: over a runtime count, GCC turns it into a byte-wise
// memcpy whose stores the reads of the slots then wait for.
template <std::size_t N>
bool bind_vector(const Callable& callable, PyObject* const* args, Py_ssize_t nargsf,
                 PyObject* kwnames, PyObject* (&out)[N]) {
  if (callable.parameters.size() > N) throw std::logic_error("more parameters than binding slots");
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (kwnames != nullptr || nargs < callable.required || nargs > callable.size()) [[unlikely]] {
    std::fill(std::begin(out), std::end(out), nullptr);
    return bind_vector_by_name(callable, args, nargsf, kwnames,
                               std::span<PyObject*>(out, callable.parameters.size()));
  }
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
  return true;
}
// The same rules for a tuple of positional arguments and a dictionary (or nullptr).
// The dictionary may be emptied by user code that runs later in the call (a key's
// __index__), so `out` receives strong references of its own, taken while the
// dictionary cannot change.
bool bind_tuple(const Callable& callable, PyObject* args, PyObject* kwargs,
                std::span<PyRef> out);

// An optional argument counts as given unless it is missing or None.
inline bool is_given(PyObject* argument) noexcept {
  return argument != nullptr && argument != Py_None;
}

// Conversions; each returns nothing with an exception set, to which the caller
// adds the parameter's note with note_while_processing.
std::optional<std::string_view> to_str_text(PyObject* object);
// The TypeError of to_bytes for an object that is not bytes; always nothing.
std::optional<std::span<const std::uint8_t>> refuse_as_bytes(PyObject* object);
inline std::optional<std::span<const std::uint8_t>> to_bytes(PyObject* object) {
  if (!PyBytes_Check(object)) [[unlikely]] return refuse_as_bytes(object);
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                                       static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}
// As to_str_text, for text the library refuses once its UTF-8 form exceeds `limit`
// bytes (at most MAX_TOKEN_BYTES). A str of more than `limit` code points cannot
// fit, and encoding it could cost hundreds of megabytes, so it is not encoded: it
// gives `limit + 1` placeholder bytes, which the library refuses just as it would
// the real text, since it only measures it. A lone surrogate still fails the
// conversion with the interpreter's UnicodeEncodeError, whatever the length.
std::optional<std::string_view> to_str_text_within_slowly(PyObject* object, std::size_t limit);
// An ASCII str within the limit, which every token is, is its own UTF-8 form and
// is read in place, inline.
inline std::optional<std::string_view> to_str_text_within(PyObject* object, std::size_t limit) {
  if (PyUnicode_CheckExact(object) && PyUnicode_IS_ASCII(object) &&
      static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)) <= limit) [[likely]] {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
  }
  return to_str_text_within_slowly(object, limit);
}

// Adds "while processing '<parameter>'" to the pending exception; a failure to add
// the note is discarded and the original exception stays pending.
void note_while_processing(const char* parameter);

// "'<type>' object is not an instance of '<target>'" (or the None form), TypeError.
void raise_not_instance(PyObject* object, const char* target);

// A library error as ValueError carrying the kind's message, without note or cause.
void raise_library_error(sealwright::SealwrightError error);

// The pending exception becomes the __cause__ of a new RuntimeError built from the
// printf-style template.
void raise_runtime_error_from_pending(const char* format, const char* a, const char* b = nullptr);

// An internal fault: a pending interpreter error is reported as unraisable first.
void raise_internal_fault(const char* message);

// A shared borrow of an instance's counter; the counter is a signed 32-bit integer,
// -1 marking an exclusive borrow, which nothing in this module takes.
//
// Under a free-threaded interpreter the counter is raised with an atomic
// compare-and-swap loop and lowered with an atomic decrement. With a global
// interpreter lock, every thread that reaches an instance holds its interpreter's
// lock for the whole call (no call gives it up, and an instance never leaves its
// interpreter), so plain reads and writes see the same values in the same order;
// the two locked instructions cost about a twentieth of a 64-byte encrypt.
class SharedBorrow {
 public:
  explicit SharedBorrow(std::int32_t& counter) noexcept : counter_(counter) {
#ifdef Py_GIL_DISABLED
    std::int32_t seen = counter_.load(std::memory_order_relaxed);
    do {
      if (seen == -1) return;
    } while (!counter_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed));
#else
    if (counter_ == -1) return;
    ++counter_;
#endif
    held_ = true;
  }
  ~SharedBorrow() {
    if (!held_) return;
#ifdef Py_GIL_DISABLED
    counter_.fetch_sub(1, std::memory_order_release);
#else
    --counter_;
#endif
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

  // False when refused; RuntimeError "Already mutably borrowed" is then set.
  bool held() const noexcept { return held_ || refuse(); }

 private:
  bool refuse() const noexcept;  // sets the RuntimeError, returns false

#ifdef Py_GIL_DISABLED
  std::atomic_ref<std::int32_t> counter_;
#else
  std::int32_t& counter_;
#endif
  bool held_ = false;
};

// Runs an entry's body so that it returns a result or sets exactly one exception:
// exhausted memory becomes MemoryError, any other C++ exception an internal fault.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    raise_internal_fault(fault.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return failure;
}

}  // namespace sealwright::python
