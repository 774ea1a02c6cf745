// The module definition and its execution step, which registers the two classes.
#include <Python.h>

#include "backend_type.h"
#include "call.h"
#include "once_cell.h"
#include "sealwright_type.h"
#include "texts.h"

namespace sealwright::python {
namespace {

OnceCell all_name;

// Appends `name` to the module's __all__ (creating the list when missing) and sets
// the attribute.
int register_attribute(PyObject* module, const char* name, PyObject* value) {
  PyObject* dunder_all = all_name.get([] { return PyRef::steal(PyUnicode_InternFromString("__all__")); });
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

int exec_module(PyObject* module) {
  return guarded(-1, [&] {
    if (!PyModule_Check(module)) {
      raise_not_instance(module, "module");
      return -1;
    }
    PyTypeObject* sealwright = sealwright_type();
    if (sealwright == nullptr ||
        register_attribute(module, "Sealwright", reinterpret_cast<PyObject*>(sealwright)) < 0) {
      return -1;
    }
    PyTypeObject* backend = backend_type();
    if (backend == nullptr ||
        register_attribute(module, "Backend", reinterpret_cast<PyObject*>(backend)) < 0) {
      return -1;
    }
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "sealwrights",
    texts::MODULE_DOC,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace sealwright::python

PyMODINIT_FUNC PyInit_sealwrights() { return PyModuleDef_Init(&sealwright::python::module_definition); }
