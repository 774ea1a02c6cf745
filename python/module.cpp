// The module definition and its execution steps, one per concern: check the
// module object, make the interpreter's state, register Sealwright, register
// Backend. The classes come from the calling interpreter's state
// (interpreter_state.h), so every interpreter gets its own, and importing again
// in one interpreter registers the same objects again.
#include <Python.h>

#include "backend_type.h"
#include "call.h"
#include "interpreter_state.h"
#include "sealwright_type.h"
#include "texts.h"

namespace sealwright::python {
namespace {

/* ------------------------------------------------------------------------- */
/* Attribute registration                                                    */
/* ------------------------------------------------------------------------- */

// Appends `name` to the module's __all__ (creating the list when missing) and sets
// the attribute.
int register_attribute(PyObject* module, const char* name, PyObject* value) {
  InterpreterState* state = interpreter_state();
  if (state == nullptr) return -1;
  PyObject* dunder_all =
      state->all_name.get([] { return PyRef::steal(PyUnicode_InternFromString("__all__")); });
  if (dunder_all == nullptr) return -1;
  PyRef all = PyRef::steal(PyObject_GetAttr(module, dunder_all));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttr(module, dunder_all, all.get()) < 0) return -1;
  }
  if (!PyList_Check(all.get())) {
    raise_not_instance(all.get(), "list");
    return -1;
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    raise_internal_fault("could not append to __all__");
    return -1;
  }
  return PyObject_SetAttr(module, text.get(), value);
}

// One execution step: obtains a class (nullptr with an exception set on failure)
// and registers it under `name`.
template <PyTypeObject* (*class_object)()>
int register_class(PyObject* module, const char* name) {
  return guarded(-1, [&] {
    PyTypeObject* type = class_object();
    if (type == nullptr) return -1;
    return register_attribute(module, name, reinterpret_cast<PyObject*>(type));
  });
}

/* ------------------------------------------------------------------------- */
/* Execution steps, run by the interpreter in the order of the slots below   */
/* ------------------------------------------------------------------------- */

int check_module(PyObject* module) {
  return guarded(-1, [&] {
    if (PyModule_Check(module)) return 0;
    raise_not_instance(module, "module");
    return -1;
  });
}

// The first import in an interpreter makes the state the later steps fill.
int make_interpreter_state(PyObject*) {
  return interpreter_state_for_import() == nullptr ? -1 : 0;
}

int register_sealwright(PyObject* module) {
  return register_class<sealwright_type>(module, "Sealwright");
}

int register_backend(PyObject* module) { return register_class<backend_type>(module, "Backend"); }

/* ------------------------------------------------------------------------- */
/* Module definition                                                         */
/* ------------------------------------------------------------------------- */

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(check_module)},
    {Py_mod_exec, reinterpret_cast<void*>(make_interpreter_state)},
    {Py_mod_exec, reinterpret_cast<void*>(register_sealwright)},
    {Py_mod_exec, reinterpret_cast<void*>(register_backend)},
    // Every object lives in its interpreter's state and every process-wide C++
    // object is safe to use from several interpreters at once.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "sealwrights",
    texts::MODULE_DOC,
    0,  // no module state: the classes outlive any one module object
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace sealwright::python

PyMODINIT_FUNC PyInit_sealwrights() { return PyModuleDef_Init(&sealwright::python::module_definition); }
