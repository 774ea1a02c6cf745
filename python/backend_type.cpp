/*
 * Defines the per-interpreter Python class Backend, whose only instances are one member per entry
 * of MEMBERS. backend_type builds the class lazily for the current interpreter: create_type
 * allocates each member into the interpreter state's cells, then attaches them as class
 * attributes. Python code cannot instantiate the class, so to_backend can read an object's stored
 * index back as a Backend after a type check. Each slot first takes a SharedBorrow on the object's
 * borrow counter and returns nullptr when it is not held.
 */
#include "backend_type.h"

#include <cstdint>
#include <string_view>

#include "call.h"
#include "interpreter_state.h"
#include "texts.h"

namespace sealwright::python {
namespace {

using sealwright::Backend;

// value is the Backend cast to a byte and doubles as the index into MEMBERS; borrow is the counter
// each SharedBorrow is taken on.
struct BackendObject {
  PyObject_HEAD
  std::uint8_t value;
  std::int32_t borrow;
};

BackendObject* as_backend(PyObject* self) { return reinterpret_cast<BackendObject*>(self); }

struct Member {
  Backend value;
  const char* attribute;
  std::string_view repr;
};

// backend_repr indexes this table by the stored value, so each entry's position must equal its
// Backend's numeric value.
constexpr Member MEMBERS[] = {
    {Backend::AES256_GCM, "AES256_GCM", "Backend.AES256_GCM"},
    {Backend::XCHACHA20_POLY1305, "XCHACHA20_POLY1305", "Backend.XCHACHA20_POLY1305"},
};

static_assert(std::size(MEMBERS) == BACKEND_MEMBER_COUNT);

// Looks up the fixed text by the stored index, so the repr is always one of the two strings in
// MEMBERS.
PyObject* backend_repr(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    SharedBorrow borrow(as_backend(self)->borrow);
    if (!borrow.held()) return nullptr;
    const std::string_view text = MEMBERS[as_backend(self)->value].repr;
    PyObject* result = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (result == nullptr) raise_internal_fault("the repr of a Backend could not be created");
    return result;
  });
}

// int() returns the stored index, the same number richcompare compares against.
PyObject* backend_int(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    SharedBorrow borrow(as_backend(self)->borrow);
    if (!borrow.held()) return nullptr;
    PyObject* result = PyLong_FromLong(as_backend(self)->value);
    if (result == nullptr) raise_internal_fault("the int of a Backend could not be created");
    return result;
  });
}

// Never raises: anything that cannot be compared gives NotImplemented, so the
// interpreter falls back to identity for == and != and refuses ordering.
PyObject* backend_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    SharedBorrow borrow(as_backend(self)->borrow);
    if (!borrow.held()) return nullptr;
    if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;

    // The other operand is read (an __index__ runs once) before the operator
    // decides: ordering is NotImplemented only afterwards.
    long long other_value;
    // A member's own class is its interpreter's Backend: no lookup needed.
    if (PyObject_TypeCheck(other, Py_TYPE(self))) {
      SharedBorrow other_borrow(as_backend(other)->borrow);
      if (!other_borrow.held()) return nullptr;
      other_value = as_backend(other)->value;
    } else {
      PyErr_Clear();
      // Any integer-like object is accepted here, and its __index__ runs once; a failure clears
      // the error and yields NotImplemented instead of raising.
      other_value = PyLong_AsLongLong(other);
      if (other_value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
      }
      static_assert(sizeof(long long) == sizeof(Py_ssize_t), "pointer-width integers");
    }
    // Ordering is refused only after the other operand has been read, so an __index__ that raises
    // is swallowed the same way for every operator.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = other_value == as_backend(self)->value;
    // For b == int(b), equal is true and op is Py_EQ, giving True; for b != int(b), op is Py_NE,
    // so the same equality gives False.
    return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
  });
}

// Instances of a heap type hold a reference to their type, released here after the memory is
// freed.
void backend_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyRef new_member(PyTypeObject* type, Backend value) {
  PyRef object = PyRef::steal(type->tp_alloc(type, 0));
  if (!object) return object;
  as_backend(object.get())->value = static_cast<std::uint8_t>(value);
  as_backend(object.get())->borrow = 0;
  return object;
}

PyRef create_type(InterpreterState& state) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(texts::BACKEND_DOC)},
      {Py_tp_repr, reinterpret_cast<void*>(backend_repr)},
      {Py_nb_int, reinterpret_cast<void*>(backend_int)},
      {Py_tp_richcompare, reinterpret_cast<void*>(backend_richcompare)},
      {Py_tp_base, &PyBaseObject_Type},
      {Py_tp_dealloc, reinterpret_cast<void*>(backend_dealloc)},
      {0, nullptr},
  };
  // Instantiation is disallowed, so the members created below are the only instances there are.
  PyType_Spec type_spec = {
      "builtins.Backend", sizeof(BackendObject), 0, Py_TPFLAGS_DISALLOW_INSTANTIATION, slots,
  };
  PyRef type = PyRef::steal(PyType_FromSpec(&type_spec));
  if (!type) {
    raise_runtime_error_from_pending(texts::INIT_CLASS_FAILED, "Backend");
    return type;
  }
  // The members are made from the class object in hand: the class's own cell is
  // filled only once they are attached.
  PyRef values[std::size(MEMBERS)];
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    // Each cell is filled once per interpreter; a later call returns the existing member without
    // allocating.
    PyObject* member = state.backend_members[i].get([&] {
      return new_member(reinterpret_cast<PyTypeObject*>(type.get()), MEMBERS[i].value);
    });
    if (member == nullptr) {
      raise_runtime_error_from_pending(texts::INIT_ATTRIBUTE_FAILED, "Backend", MEMBERS[i].attribute);
      return PyRef();
    }
    values[i] = PyRef::borrow(member);
  }
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    if (PyObject_SetAttrString(type.get(), MEMBERS[i].attribute, values[i].get()) < 0) {
      raise_runtime_error_from_pending(texts::INIT_DICT_FAILED, "Backend");
      return PyRef();
    }
  }
  return type;
}

}  // namespace

// Returns nullptr when there is no interpreter state; otherwise the class is built on first use
// and cached.
PyTypeObject* backend_type() {
  InterpreterState* state = interpreter_state();
  if (state == nullptr) return nullptr;
  return reinterpret_cast<PyTypeObject*>(state->backend_type.get([&] { return create_type(*state); }));
}

// On failure returns nullopt with a Python error raised, either for the wrong type or from the
// class or borrow lookup.
std::optional<Backend> to_backend(PyObject* object) {
  PyTypeObject* type = backend_type();
  if (type == nullptr) return std::nullopt;
  if (!PyObject_TypeCheck(object, type)) {
    raise_not_instance(object, "Backend");
    return std::nullopt;
  }
  SharedBorrow borrow(as_backend(object)->borrow);
  if (!borrow.held()) return std::nullopt;
  return static_cast<Backend>(as_backend(object)->value);
}

}  // namespace sealwright::python
