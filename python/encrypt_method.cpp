// Sealwright.encrypt(data, expires_at=None, purpose=None) -> str
#include <optional>

#include "call.h"
#include "result_objects.h"
#include "sealwright_object.h"
#include "texts.h"
#include "token_limits.h"

namespace sealwright::python {
namespace {

constexpr const char* PARAMETERS[] = {"data", "expires_at", "purpose"};
constexpr Callable ENCRYPT{"Sealwright.encrypt()", PARAMETERS, 1};

// An int is converted as it is; anything else through __index__ first. The
// interpreter's own OverflowError and TypeError pass through (false). The value
// comes back through `out`: a returned optional stalls as the library's
// parameters would (see Sealwright::encrypt).
bool to_expiry(PyObject* object, std::uint64_t& out) {
  PyRef converted;
  if (!PyLong_Check(object) && !(converted = PyRef::steal(PyNumber_Index(object)))) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(converted ? converted.get() : object);
  // All ones is also 2**64 - 1, a valid expiry: only a set exception means failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

// The library reports data that is not UTF-8 with its position; the message
// says where, the way the interpreter's own decoder does.
void raise_seal_error(const sealwright::SealError& error) {
  if (error.kind != sealwright::SealwrightError::InvalidUtf8) {
    raise_library_error(error.kind);
    return;
  }
  const auto index = static_cast<Py_ssize_t>(error.utf8.valid_up_to);
  if (error.utf8.error_length == sealwright::Utf8Check::INCOMPLETE) {
    PyErr_Format(PyExc_ValueError, texts::INCOMPLETE_UTF8_SEQUENCE, index);
  } else {
    PyErr_Format(PyExc_ValueError, texts::INVALID_UTF8_SEQUENCE, int{error.utf8.error_length}, index);
  }
}

}  // namespace

PyObject* sealwright_encrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_vector(ENCRYPT, args, nargsf, kwnames, bound)) return nullptr;
    auto [data_arg, expires_at_arg, purpose_arg] = bound;
    SharedBorrow borrow(as_sealwright(self)->borrow);
    if (!borrow.held()) return nullptr;

    const auto data = to_bytes(data_arg);
    if (!data) {
      note_while_processing("data");
      return nullptr;
    }
    std::optional<std::uint64_t> expires_at;
    if (is_given(expires_at_arg)) {
      std::uint64_t value = 0;
      if (!to_expiry(expires_at_arg, value)) {
        note_while_processing("expires_at");
        return nullptr;
      }
      expires_at = value;
    }
    std::optional<std::string_view> purpose;
    if (is_given(purpose_arg) &&
        !(purpose = to_str_text_within(purpose_arg, sealwright::MAX_PURPOSE_BYTES))) {
      note_while_processing("purpose");
      return nullptr;
    }
    StrResult token;
    if (auto sealed = as_sealwright(self)->cipher.encrypt(*data, expires_at, purpose, token); !sealed) {
      raise_seal_error(sealed.error());
      return nullptr;
    }
    return token.release();
  });
}

}  // namespace sealwright::python
