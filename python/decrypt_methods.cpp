// Sealwright.decrypt(token) and Sealwright.decrypt_for(token, purpose) -> bytes
#include <time.h>

#include <cstdint>
#include <limits>

#include "call.h"
#include "result_objects.h"
#include "sealwright_object.h"
#include "token_limits.h"

namespace sealwright::python {
namespace {

constexpr const char* DECRYPT_PARAMETERS[] = {"token"};
constexpr Callable DECRYPT{"Sealwright.decrypt()", DECRYPT_PARAMETERS, 1};
constexpr const char* DECRYPT_FOR_PARAMETERS[] = {"token", "purpose"};
constexpr Callable DECRYPT_FOR{"Sealwright.decrypt_for()", DECRYPT_FOR_PARAMETERS, 2};

// Whole Unix seconds. A clock set before 1970 gives the largest value, so every
// token with an expiry counts as expired while tokens without one still open.
std::uint64_t now_seconds() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(now.tv_sec);
}

// Binding, borrow and the conversion of each argument, then the library.
PyObject* open_token(const Callable& callable, PyObject* self, PyObject* const* args,
                     Py_ssize_t nargsf, PyObject* kwnames) {
  PyObject* bound[2] = {nullptr, nullptr};
  if (!bind_vector(callable, args, nargsf, kwnames, bound)) {
    return nullptr;
  }
  SharedBorrow borrow(as_sealwright(self)->borrow);
  if (!borrow.held()) return nullptr;

  const auto token = to_str_text_within(bound[0], sealwright::MAX_TOKEN_BYTES);
  if (!token) {
    note_while_processing("token");
    return nullptr;
  }
  std::optional<std::string_view> purpose = sealwright::DEFAULT_PURPOSE;
  // A purpose longer than any token's can only mismatch.
  if (callable.parameters.size() == 2 &&
      !(purpose = to_str_text_within(bound[1], sealwright::MAX_PURPOSE_BYTES))) {
    note_while_processing("purpose");
    return nullptr;
  }

  BytesResult plaintext;
  if (auto opened = as_sealwright(self)->cipher.decrypt_for_at(*token, *purpose, now_seconds(), plaintext);
      !opened) {
    raise_library_error(opened.error());
    return nullptr;
  }
  return plaintext.release();
}

}  // namespace

PyObject* sealwright_decrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] { return open_token(DECRYPT, self, args, nargsf, kwnames); });
}

PyObject* sealwright_decrypt_for(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames) {
  return guarded<PyObject*>(nullptr,
                            [&] { return open_token(DECRYPT_FOR, self, args, nargsf, kwnames); });
}

}  // namespace sealwright::python
