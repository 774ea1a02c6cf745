// The cost of finding the calling interpreter's state, in an embedded interpreter:
// the module's lookup (python/interpreter_state.cpp, built as a shared object
// like the module itself, so its thread-local cache pays the same dynamic TLS
// access) against a dictionary lookup per call, and against reading the class
// from an object in hand. Built and run by tools/bench-state-lookup.
#include <Python.h>
#include <benchmark/benchmark.h>

#include "interpreter_state.h"
#include "py_ref.h"

namespace {

using sealwright::python::PyRef;

// The part of every lookup that names the calling interpreter.
void current_interpreter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PyInterpreterState_Get());
}
BENCHMARK(current_interpreter);

void cached_lookup(benchmark::State& state) {
  sealwright::python::interpreter_state_for_import();
  for (auto _ : state) benchmark::DoNotOptimize(sealwright::python::interpreter_state());
}
BENCHMARK(cached_lookup);

// What every call would pay without the cache: the interpreter's dictionary, a key
// made for the call (no str object may outlive its interpreter in a process-wide
// variable) and one lookup.
void dictionary_lookup(benchmark::State& state) {
  PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
  int payload = 0;
  PyRef capsule = PyRef::steal(PyCapsule_New(&payload, "bench.state", nullptr));
  PyDict_SetItemString(dict, "bench.state@0x1234", capsule.get());
  for (auto _ : state) {
    PyObject* found = nullptr;
    PyRef key = PyRef::steal(PyUnicode_FromFormat("%s@%p", "bench.state", (void*)0x1234));
    PyDict_GetItemRef(PyInterpreterState_GetDict(PyInterpreterState_Get()), key.get(), &found);
    benchmark::DoNotOptimize(PyCapsule_GetPointer(found, "bench.state"));
    Py_DECREF(found);
  }
}
BENCHMARK(dictionary_lookup);

// The same with the key kept across calls: the floor of any dictionary design.
void dictionary_lookup_kept_key(benchmark::State& state) {
  PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
  int payload = 0;
  PyRef capsule = PyRef::steal(PyCapsule_New(&payload, "bench.state", nullptr));
  PyRef key = PyRef::steal(PyUnicode_InternFromString("bench.state.kept"));
  PyDict_SetItem(dict, key.get(), capsule.get());
  for (auto _ : state) {
    PyObject* found = nullptr;
    PyDict_GetItemRef(PyInterpreterState_GetDict(PyInterpreterState_Get()), key.get(), &found);
    benchmark::DoNotOptimize(PyCapsule_GetPointer(found, "bench.state"));
    Py_DECREF(found);
  }
}
BENCHMARK(dictionary_lookup_kept_key);

// A Backend slot's check: the member's own type is its interpreter's class.
void type_of_self(benchmark::State& state) {
  PyRef self = PyRef::steal(PyLong_FromLong(1000));
  PyRef other = PyRef::steal(PyLong_FromLong(2000));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PyObject_TypeCheck(other.get(), Py_TYPE(self.get())));
  }
}
BENCHMARK(type_of_self);

}  // namespace

int main(int argc, char** argv) {
  Py_Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return Py_FinalizeEx() < 0 ? 1 : 0;
}
