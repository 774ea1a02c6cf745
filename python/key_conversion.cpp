/*
 * Converts a Python object to a 128-bit MasterKey. to_master_key applies __index__, then picks one
 * of two readers. When the interpreter's native layout is the standard one, from_export reads the
 * exported 30-bit digits directly. Otherwise from_native_bytes asks the interpreter for 16
 * native-endian bytes. Every failure returns nothing with a Python exception set.
 */
#include "key_conversion.h"

#include <cstdint>
#include <cstring>

#include "py_ref.h"
#include "texts.h"

namespace sealwright::python {
namespace {

using sealwright::MasterKey;
using u128 = unsigned __int128;

// The export interface hands out digits in the interpreter's own layout; we read
// them directly only for the layout of standard builds and ask for bytes otherwise.
bool native_layout_is_standard() {
  // Computed once per process by a thread-safe static initializer, since the layout cannot change
  // while the interpreter runs. A digits_order of -1 means least significant digit first, and a
  // digit_endianness of -1 means little-endian digits.
  static const bool standard = [] {
    const PyLongLayout* layout = PyLong_GetNativeLayout();
    return layout->bits_per_digit == 30 && layout->digit_size == 4 &&
           layout->digits_order == -1 && layout->digit_endianness == -1;
  }();
  return standard;
}

std::optional<MasterKey> overflow() {
  PyErr_SetString(PyExc_OverflowError, texts::INT_OVER_128_BITS);
  return std::nullopt;
}

std::optional<MasterKey> from_export(PyObject* integer) {
  PyLongExport exported;
  if (PyLong_Export(integer, &exported) < 0) return std::nullopt;
  // Releases the export on every return path below, including the overflow and negative-value
  // exits.
  struct Free {
    PyLongExport* exported;
    ~Free() { PyLong_FreeExport(exported); }
  } free{&exported};

  // A null digits pointer means the value fits in an int64 and sits in exported.value, so no digit
  // walk is needed.
  if (exported.digits == nullptr) {
    if (exported.value < 0) {
      PyErr_SetString(PyExc_ValueError, texts::NEGATIVE_TO_UNSIGNED);
      return std::nullopt;
    }
    return MasterKey::from_u128(static_cast<u128>(exported.value));
  }
  if (exported.negative) {
    PyErr_SetString(PyExc_ValueError, texts::NEGATIVE_TO_UNSIGNED);
    return std::nullopt;
  }
  // 30-bit digits, least significant first: 128 bits fill four digits and 8 bits of a fifth.
  const auto* digits = static_cast<const std::uint32_t*>(exported.digits);
  // 2**128 needs a fifth digit equal to 256 and is rejected, while 2**128 - 1 has a fifth digit of
  // 255 and passes. More than five digits is always at least 2**150.
  if (exported.ndigits > 5 || (exported.ndigits == 5 && digits[4] >= (1u << 8))) return overflow();
  u128 value = 0;
  // Folds digits from the most significant down, 30 bits per step. Given the check above, the top
  // digit adds at most 8 bits over 4 × 30, so no bit is shifted out.
  for (Py_ssize_t i = exported.ndigits; i-- > 0;) value = (value << 30) | digits[i];
  return MasterKey::from_u128(value);
}

std::optional<MasterKey> from_native_bytes(PyObject* integer) {
  std::uint8_t native[16];
  const Py_ssize_t needed = PyLong_AsNativeBytes(
      integer, native, sizeof native,
      Py_ASNATIVEBYTES_NATIVE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER |
          Py_ASNATIVEBYTES_REJECT_NEGATIVE);
  if (needed < 0) return std::nullopt;
  // The call returns the byte count the value needs. With an unsigned buffer, 2**128 - 1 needs
  // exactly 16 and passes, and anything larger needs more and overflows.
  if (needed > static_cast<Py_ssize_t>(sizeof native)) return overflow();
  u128 value;
  std::memcpy(&value, native, sizeof value);
  return MasterKey::from_u128(value);
}

}  // namespace

std::optional<MasterKey> to_master_key(PyObject* object) {
  // PyNumber_Index raises TypeError for objects without __index__. The PyRef drops the resulting
  // int once the conversion finishes.
  PyRef integer = PyRef::steal(PyNumber_Index(object));
  if (!integer) return std::nullopt;
  return native_layout_is_standard() ? from_export(integer.get()) : from_native_bytes(integer.get());
}

}  // namespace sealwright::python
