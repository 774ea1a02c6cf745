/*
 * Defines the Sealwright class, built once per interpreter. sealwright_type finds the calling
 * interpreter's state and lets its cell run create_type on the first request. sealwright_new binds
 * the arguments and converts backend, key and key_env in that order, stopping at the first
 * failure. It then builds the library cipher, allocates the instance and moves the cipher into it.
 * sealwright_dealloc destroys the cipher in place before freeing the memory.
 */
#include "sealwright_type.h"

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "backend_type.h"
#include "call.h"
#include "interpreter_state.h"
#include "key_conversion.h"
#include "sealwright.h"
#include "sealwright_object.h"
#include "texts.h"

namespace sealwright::python {
namespace {

// The order of these names fixes the slots of bound: backend is 0, key is 1 and key_env is 2.
constexpr const char* CONSTRUCTOR_PARAMETERS[] = {"backend", "key", "key_env"};
constexpr Callable CONSTRUCTOR{"Sealwright.__new__()", CONSTRUCTOR_PARAMETERS, 1};

PyObject* sealwright_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Held for the whole call: the key's __index__ may empty the caller's dictionary.
    PyRef bound[3];
    if (!bind_tuple(CONSTRUCTOR, args, kwargs, bound)) return nullptr;
    PyObject* const backend_arg = bound[0].get();
    PyObject* const key_arg = bound[1].get();
    PyObject* const key_env_arg = bound[2].get();

    const std::optional<sealwright::Backend> backend = to_backend(backend_arg);
    if (!backend) {
      note_while_processing("backend");
      return nullptr;
    }
    std::optional<sealwright::MasterKey> key;
    // An omitted key leaves the optional empty, so create receives nullopt. A conversion error
    // gets a note naming the argument.
    if (is_given(key_arg) && !(key = to_master_key(key_arg))) {
      note_while_processing("key");
      return nullptr;
    }
    std::optional<std::string_view> key_env;
    if (is_given(key_env_arg) && !(key_env = to_str_text(key_env_arg))) {
      note_while_processing("key_env");
      return nullptr;
    }

    auto cipher = sealwright::Sealwright::create(*backend, key, key_env);
    // Wiped whether create succeeded or not, so this frame's copy of the key does not outlive the
    // call.
    if (key) sealwright::wipe(*key);
    if (!cipher) {
      raise_library_error(cipher.error());
      return nullptr;
    }
    // On failure the cipher object is released (and its key wiped) on the way out.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // tp_alloc returns raw memory with no constructed Sealwright in it, so the cipher must be
    // built in place. sealwright_dealloc pairs this with destroy_at.
    std::construct_at(&as_sealwright(self)->cipher, std::move(*cipher));
    // A new instance starts with a borrow count of zero.
    as_sealwright(self)->borrow = 0;
    return self;
  });
}

// Releasing the cipher object only wipes and frees memory, so nothing can fail here.
static_assert(std::is_nothrow_destructible_v<sealwright::Sealwright>);

void sealwright_dealloc(PyObject* self) {
  // Read before tp_free, since self's memory is gone afterwards. Each instance of a heap type
  // holds a reference to its type, which the Py_DECREF below releases.
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&as_sealwright(self)->cipher);
  type->tp_free(self);
  Py_DECREF(type);
}

template <class Method>
PyCFunction fastcall(Method method) {
  // Goes through a generic function pointer so the differing signature converts. The interpreter
  // calls it with the fast-call signature because of the METH_FASTCALL | METH_KEYWORDS flags.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method));
}

PyMethodDef methods[] = {
    {"encrypt", fastcall(sealwright_encrypt), METH_FASTCALL | METH_KEYWORDS, texts::ENCRYPT_DOC},
    {"decrypt", fastcall(sealwright_decrypt), METH_FASTCALL | METH_KEYWORDS, texts::DECRYPT_DOC},
    {"decrypt_for", fastcall(sealwright_decrypt_for), METH_FASTCALL | METH_KEYWORDS,
     texts::DECRYPT_FOR_DOC},
    {nullptr, nullptr, 0, nullptr},
};

PyRef create_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(texts::SEALWRIGHT_DOC)},
      {Py_tp_new, reinterpret_cast<void*>(sealwright_new)},
      {Py_tp_methods, methods},
      {Py_tp_base, &PyBaseObject_Type},
      {Py_tp_dealloc, reinterpret_cast<void*>(sealwright_dealloc)},
      {0, nullptr},
  };
  // Flags of 0 leave out Py_TPFLAGS_BASETYPE, so the class cannot be subclassed. An item size of 0
  // gives every instance the fixed size of SealwrightObject.
  PyType_Spec type_spec = {"builtins.Sealwright", sizeof(SealwrightObject), 0, 0, slots};
  PyRef type = PyRef::steal(PyType_FromSpec(&type_spec));
  // Raises the class-initialization message formatted with the class name. The returned empty
  // PyRef leaves the cell empty, so a later request tries again.
  if (!type) raise_runtime_error_from_pending(texts::INIT_CLASS_FAILED, "Sealwright");
  return type;
}

}  // namespace

PyTypeObject* sealwright_type() {
  InterpreterState* state = interpreter_state();
  if (state == nullptr) return nullptr;
  // The OnceCell runs create_type at most once per interpreter, even when threads ask at the same
  // time. The returned type is borrowed from the state.
  return reinterpret_cast<PyTypeObject*>(state->sealwright_type.get(create_type));
}

}  // namespace sealwright::python
