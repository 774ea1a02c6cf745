/*
 * Binds the arguments of interpreter calls to parameter slots and raises the module's TypeError,
 * ValueError and RuntimeError messages. bind_vector_by_name and bind_tuple each feed their
 * keywords to the shared bind through a callback. bind fills the positional slots, places each
 * keyword with place_keyword, then reports positional-only names given by keyword, and finally
 * reports missing required parameters. Conversions set an exception that callers then annotate
 * with note_while_processing. The note name and the internal fault class are created per
 * interpreter on first use through interpreter_state().
 */
#include "call.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "interpreter_state.h"
#include "texts.h"
#include "token_limits.h"

namespace sealwright::python {
namespace {

// "was" only for exactly one given argument, so the verb agrees with the count printed just before
// it.
const char* was_or_were(Py_ssize_t count) { return count == 1 ? "was" : "were"; }

// Uses the "takes N" wording when every parameter is required and the "from R to N" wording
// otherwise; always returns false so bind can return its result directly.
bool too_many_positional(const Callable& callable, Py_ssize_t given) {
  if (callable.required == callable.size()) {
    PyErr_Format(PyExc_TypeError, texts::TAKES_POSITIONAL, callable.full_name, callable.size(),
                 given, was_or_were(given));
  } else {
    PyErr_Format(PyExc_TypeError, texts::TAKES_FROM_TO_POSITIONAL, callable.full_name,
                 callable.required, callable.size(), given, was_or_were(given));
  }
  return false;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(std::span<const char* const> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For two names only " and " is used; for three, i=1 adds ", " and i=2 adds ", and "; an empty
    // span gives an empty string.
    if (i != 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

// A TypeError whose message is `head` followed by the quoted names.
bool raise_with_names(PyRef head, std::span<const char* const> names) {
  // A null head already carries the exception of the call that made it. A failed concatenation
  // leaves its own exception pending. Either way the result is false.
  if (!head) return false;
  PyRef tail = PyRef::steal(PyUnicode_FromString(quoted_list(names).c_str()));
  if (!tail) return false;
  PyRef message = PyRef::steal(PyUnicode_Concat(head.get(), tail.get()));
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
  return false;
}

// Only the first `required` slots are checked, because optional slots may stay nullptr. With
// required 2 and slots {x, nullptr}, the message names the second parameter.
bool report_missing(const Callable& callable, std::span<PyObject*> out) {
  std::vector<const char*> missing;
  for (Py_ssize_t i = 0; i < callable.required; ++i) {
    if (out[i] == nullptr) missing.push_back(callable.parameters[i]);
  }
  if (missing.empty()) return true;
  const auto count = static_cast<Py_ssize_t>(missing.size());
  return raise_with_names(
      PyRef::steal(PyUnicode_FromFormat(texts::MISSING_REQUIRED, callable.full_name, count,
                                        "positional", count == 1 ? "argument" : "arguments")),
      missing);
}

// Matches one keyword against the parameter names; -1 when none matches.
Py_ssize_t find_parameter(const Callable& callable, PyObject* name) {
  for (Py_ssize_t i = 0; i < callable.size(); ++i) {
    // PyUnicode_EqualToUTF8 returns 0 rather than raising, so a failed comparison simply moves on
    // to the next name.
    if (PyUnicode_EqualToUTF8(name, callable.parameters[i])) return i;
  }
  return -1;
}

// Shared by both calling conventions: places one keyword argument.
bool place_keyword(const Callable& callable, PyObject* name, PyObject* value,
                   std::span<PyObject*> out, std::vector<const char*>& positional_only) {
  const Py_ssize_t index = find_parameter(callable, name);
  if (index < 0) {
    PyErr_Format(PyExc_TypeError, texts::UNEXPECTED_KEYWORD, callable.full_name, name);
    return false;
  }
  // Such a keyword is not an error yet and its slot stays untouched; collecting the names lets
  // bind report all of them in one message.
  if (index < callable.positional_only) {
    positional_only.push_back(callable.parameters[index]);
    return true;
  }
  // The slot is already filled by a positional argument or by an earlier keyword.
  if (out[index] != nullptr) {
    PyErr_Format(PyExc_TypeError, texts::MULTIPLE_VALUES, callable.full_name,
                 callable.parameters[index]);
    return false;
  }
  out[index] = value;
  return true;
}

template <class ForEachKeyword>
bool bind(const Callable& callable, PyObject* const* positional, Py_ssize_t npositional,
          std::span<PyObject*> out, ForEachKeyword&& for_each_keyword) {
  if (npositional > callable.size()) return too_many_positional(callable, npositional);
  // Every slot is reset so that nullptr means "not given", which the duplicate check and
  // report_missing rely on.
  for (auto& slot : out) slot = nullptr;
  // npositional is at most callable.size() here, so each index fits when `out` has one slot per
  // parameter.
  for (Py_ssize_t i = 0; i < npositional; ++i) out[i] = positional[i];

  std::vector<const char*> positional_only;
  if (!for_each_keyword([&](PyObject* name, PyObject* value) {
        return place_keyword(callable, name, value, out, positional_only);
      })) {
    return false;
  }
  // Order of errors: an unexpected or duplicate keyword stops placement at once; positional-only
  // misuse comes next; missing parameters come last.
  if (!positional_only.empty()) {
    return raise_with_names(
        PyRef::steal(PyUnicode_FromFormat(texts::POSITIONAL_AS_KEYWORD, callable.full_name)),
        positional_only);
  }
  return report_missing(callable, out);
}

// Keeps other threads from changing a dictionary while it is read, under a
// free-threaded interpreter; with the global lock there is nothing to do.
#ifdef Py_GIL_DISABLED
class DictionaryLock {
 public:
  // A null dictionary means no keywords were passed, so no critical section is entered; held_
  // records whether one must be ended.
  explicit DictionaryLock(PyObject* dict) noexcept : held_(dict != nullptr) {
    if (held_) PyCriticalSection_Begin(&section_, dict);
  }
  ~DictionaryLock() {
    if (held_) PyCriticalSection_End(&section_);
  }
  DictionaryLock(const DictionaryLock&) = delete;
  DictionaryLock& operator=(const DictionaryLock&) = delete;

 private:
  PyCriticalSection section_{};
  bool held_;
};
#else
struct DictionaryLock {
  explicit DictionaryLock(PyObject*) noexcept {}
};
#endif

}  // namespace

bool bind_vector_by_name(const Callable& callable, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames, std::span<PyObject*> out) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  return bind(callable, args, nargs, out, [&](auto&& place) {
    if (kwnames == nullptr) return true;
    // The keyword values follow the positional ones in `args`, so the i-th name in kwnames pairs
    // with args[nargs + i].
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      if (!place(PyTuple_GET_ITEM(kwnames, i), args[nargs + i])) return false;
    }
    return true;
  });
}

bool bind_tuple(const Callable& callable, PyObject* args, PyObject* kwargs,
                std::span<PyRef> out) {
  std::vector<PyObject*> bound(out.size());
  // The lock lives until the function returns, so it also covers the copy into `out` below, and
  // the values cannot be removed from the dictionary first.
  const DictionaryLock lock(kwargs);
  const bool ok = bind(callable, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), bound,
                       [&](auto&& place) {
                         if (kwargs == nullptr) return true;
                         Py_ssize_t position = 0;
                         PyObject* name;
                         PyObject* value;
                         while (PyDict_Next(kwargs, &position, &name, &value)) {
                           if (!place(name, value)) return false;
                         }
                         return true;
                       });
  // `out` is written only on success; on failure it keeps what it held.
  if (ok) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = PyRef::borrow(bound[i]);
  }
  return ok;
}

void raise_not_instance(PyObject* object, const char* target) {
  // None gets its own message, which has no type name.
  if (object == Py_None) {
    PyErr_Format(PyExc_TypeError, texts::NONE_NOT_INSTANCE, target);
    return;
  }
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
  // If the qualified name cannot be obtained, that error is dropped and a fixed name is used, so
  // the TypeError is still raised.
  if (!name) {
    PyErr_Clear();
    name = PyRef::steal(PyUnicode_FromString(texts::UNKNOWN_TYPE_NAME));
    if (!name) return;
  }
  PyErr_Format(PyExc_TypeError, texts::NOT_INSTANCE, name.get(), target);
}

std::optional<std::string_view> to_str_text(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    raise_not_instance(object, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // Fails with UnicodeEncodeError for a lone surrogate. The bytes returned belong to the str, so
  // the view is valid only while `object` lives.
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(size));
}

namespace {

template <class CodeUnit>
bool any_surrogate(const void* data, Py_ssize_t length) {
  const std::span units(static_cast<const CodeUnit*>(data), static_cast<std::size_t>(length));
  return std::ranges::any_of(units, [](CodeUnit unit) { return Py_UNICODE_IS_SURROGATE(unit); });
}

// Scanning is cheap next to encoding: no allocation, one pass over the code units.
bool holds_surrogate(PyObject* text) {
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      // One-byte strings hold code points up to U+00FF only, so no surrogate is possible.
      return false;
    case PyUnicode_2BYTE_KIND:
      return any_surrogate<Py_UCS2>(PyUnicode_DATA(text), PyUnicode_GET_LENGTH(text));
    default:
      return any_surrogate<Py_UCS4>(PyUnicode_DATA(text), PyUnicode_GET_LENGTH(text));
  }
}

// Its size is MAX_TOKEN_BYTES + 1, so a view of limit + 1 bytes fits for every limit that passes
// the check below.
constinit const std::array<char, sealwright::MAX_TOKEN_BYTES + 1> OVERSIZED_PLACEHOLDER{};

}  // namespace

std::optional<std::string_view> to_str_text_within_slowly(PyObject* object, std::size_t limit) {
  if (limit >= OVERSIZED_PLACEHOLDER.size()) throw std::logic_error("text limit above the placeholder");
  // Each code point takes at least one UTF-8 byte, so more code points than `limit` already means
  // more bytes. For example, limit 10 and an 11-code-point str give an 11-byte view. Non-str
  // objects and strs holding surrogates take the normal path and raise its errors.
  if (PyUnicode_Check(object) && static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)) > limit &&
      !holds_surrogate(object)) {
    return std::string_view(OVERSIZED_PLACEHOLDER.data(), limit + 1);
  }
  return to_str_text(object);
}

std::optional<std::span<const std::uint8_t>> refuse_as_bytes(PyObject* object) {
  raise_not_instance(object, "bytes");
  return std::nullopt;
}

void note_while_processing(const char* parameter) {
  // The exception is taken out so that add_note runs with nothing pending; it is put back at the
  // end in every case.
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  InterpreterState* state = interpreter_state();
  // If no state can be found, the note is skipped.
  PyObject* name = state == nullptr ? nullptr : state->add_note_name.get([] {
    return PyRef::steal(PyUnicode_InternFromString("add_note"));
  });
  if (name != nullptr && exception) {
    PyRef note = PyRef::steal(PyUnicode_FromFormat(texts::WHILE_PROCESSING, parameter));
    PyRef result;
    // The result is held only so that it gets released.
    if (note) result = PyRef::steal(PyObject_CallMethodOneArg(exception.get(), name, note.get()));
  }
  PyErr_Clear();  // a failure to add the note is not the caller's problem
  PyErr_SetRaisedException(exception.release());
}

void raise_library_error(sealwright::SealwrightError error) {
  const std::string_view text = sealwright::message(error);
  // The size is passed explicitly, so the message does not depend on a terminating NUL.
  PyRef message = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) {
    raise_internal_fault("the message of a library error could not be created");
    return;
  }
  PyErr_SetObject(PyExc_ValueError, message.get());
}

void raise_runtime_error_from_pending(const char* format, const char* a, const char* b) {
  // The cause must be taken before PyErr_Format, which replaces whatever exception is pending.
  PyRef cause = PyRef::steal(PyErr_GetRaisedException());
  PyErr_Format(PyExc_RuntimeError, format, a, b);
  PyRef error = PyRef::steal(PyErr_GetRaisedException());
  // PyException_SetCause steals the cause's reference, hence release(); with no cause, the
  // RuntimeError is raised alone.
  if (error && cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetRaisedException(error.release());
}

void raise_internal_fault(const char* message) {
  // The fault replaces any pending exception, so that exception is reported as unraisable rather
  // than lost.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  InterpreterState* state = interpreter_state();
  PyObject* type = state == nullptr ? nullptr : state->internal_fault_type.get([] {
    // Being a BaseException subclass, the fault is not caught by handlers for Exception.
    return PyRef::steal(PyErr_NewExceptionWithDoc("sealwrights.InternalFault", texts::INTERNAL_FAULT_DOC,
                                                  PyExc_BaseException, nullptr));
  });
  if (type == nullptr) return;  // its creation left MemoryError or similar pending
  PyErr_SetString(type, message != nullptr ? message : texts::UNKNOWN_FAULT);
}

// Always false, which lets held() be written as held_ || refuse().
bool SharedBorrow::refuse() const noexcept {
  PyErr_SetString(PyExc_RuntimeError, texts::ALREADY_MUTABLY_BORROWED);
  return false;
}

}  // namespace sealwright::python
