// Where each interpreter's state lives, how a call finds it, and how it ends.
//
// Storage. One InterpreterState per interpreter, owned by a capsule stored in the
// interpreter's own dictionary (PyInterpreterState_GetDict) under a key that names
// this copy of the module. Module state would not do: it belongs to one module
// object, and importing the module again after removing it from sys.modules must
// register the very same classes. The interpreter clears that dictionary while it
// ends, after its modules are gone and before its last garbage collection; the
// capsule's destructor then releases every object of the state. Nothing here is
// shared between interpreters, so no object of one is ever reachable from another.
//
// Ending. A class and its instances form a cycle the collector cannot see: the
// instances are not tracked (they hold no references but their type's) and every
// one of them holds its class. Before the references are dropped, both class
// dictionaries are emptied, which breaks any such cycle (the members in Backend's,
// and whatever a program stored on either class). Left alone, the cycle would
// keep an isolated interpreter's object arenas, about 1.7 MB, at every end.
// Only the import makes a state; any other call works on an object of the module
// and so finds one, except a finalizer that runs after the release: it gets a
// RuntimeError rather than a new state that nothing would ever release.
//
// Lookup. Calls find the state through a per-thread cache of (interpreter, state):
// PyInterpreterState_Get, one thread-local read and one atomic load, about 7 ns
// a call against about 150 ns for looking the capsule up in the dictionary with
// a key made for the call (tools/bench-state-lookup; no str may be kept in a
// process-wide variable). The atomic counts released states; an entry is used
// only while no state has been released since it was made, which makes comparing
// interpreter addresses safe although an ended interpreter's address (and, after
// Py_Finalize and Py_Initialize, its ID) may be reused. Only the import and the
// constructor look the state up; encrypt and decrypt only on their error paths
// (notes, internal faults), and Backend's slots never: a member's own type is
// its interpreter's Backend.
//
// What stays process-wide holds no Python object and never waits for an
// interpreter, so any number of interpreters may use it at once: the count
// above; the random source's choice (an atomic) and its device (opened under a
// mutex, its identity checked before every read); libsodium's set-up (once per
// process, behind a function-local static); the fetched AES-256-GCM cipher, the
// Base64 kernel and the integer-layout test (function-local statics, made once;
// OpenSSL's fetched algorithms are immutable and meant to be shared). The AES
// context pools belong to one key, so to one Sealwright object and one
// interpreter, and are lock-free besides.
#include "interpreter_state.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "py_ref.h"
#include "texts.h"

namespace sealwright::python {
namespace {

constexpr const char CAPSULE_NAME[] = "sealwrights.InterpreterState";

// Process-wide, and holds no object: only how many states have been released.
constinit std::atomic<std::uint64_t> released_states{0};

struct CachedState {
  PyInterpreterState* interpreter;
  std::uint64_t released_states;
  InterpreterState* state;
};
constinit thread_local CachedState cached{nullptr, 0, nullptr};

void empty_class_dict(const OnceCell& cell) {
  auto* type = reinterpret_cast<PyTypeObject*>(cell.peek());
  if (type == nullptr) return;
  PyType_Modified(type);  // before the clear, as the collector's own type clear does
  PyRef dict = PyRef::steal(PyType_GetDict(type));
  if (dict) PyDict_Clear(dict.get());
}

// Runs while the interpreter ends, on its last thread, when it clears its
// dictionary (a capsule that lost the race to be stored never gets here).
void release_state(PyObject* capsule) {
  PyRef pending = PyRef::steal(PyErr_GetRaisedException());
  auto* state = static_cast<InterpreterState*>(PyCapsule_GetPointer(capsule, CAPSULE_NAME));
  if (state != nullptr) {
    // Every cache entry is void from here on; this thread's says the state is
    // gone, so a finalizer that the releases below run (or a later one) is
    // refused at once, instead of reaching a state being torn down or having
    // the ending interpreter hand out a fresh dictionary that nobody clears.
    released_states.fetch_add(1, std::memory_order_acq_rel);
    cached = {PyInterpreterState_Get(), released_states.load(std::memory_order_acquire), nullptr};
    empty_class_dict(state->sealwright_type);
    empty_class_dict(state->backend_type);
    delete state;
  }
  PyErr_Clear();
  PyErr_SetRaisedException(pending.release());
}

// The dictionary key: the capsule's name and the address of this copy's name, so
// two builds of the module loaded into one process never read each other's state.
PyRef state_key() {
  return PyRef::steal(
      PyUnicode_FromFormat("%s@%p", CAPSULE_NAME, static_cast<const void*>(CAPSULE_NAME)));
}

enum class Missing { make, refuse };

// The capsule already stored, or (when `missing` says so) a new one stored now; a
// thread that loses the race to store takes the winner's and lets its own go.
PyRef find_capsule(PyObject* dict, PyObject* key, Missing missing) {
  PyObject* found = nullptr;
  const int status = PyDict_GetItemRef(dict, key, &found);
  if (status != 0) return PyRef::steal(found);  // found, or failed with an exception
  if (missing == Missing::refuse) {
    PyErr_SetString(PyExc_RuntimeError, texts::INTERPRETER_ENDING);
    return PyRef();
  }
  auto* fresh = new (std::nothrow) InterpreterState;
  if (fresh == nullptr) {
    PyErr_NoMemory();
    return PyRef();
  }
  PyRef capsule = PyRef::steal(PyCapsule_New(fresh, CAPSULE_NAME, release_state));
  if (!capsule) {
    delete fresh;
    return PyRef();
  }
  PyObject* stored = nullptr;
  if (PyDict_SetDefaultRef(dict, key, capsule.get(), &stored) < 0) return PyRef();
  if (stored != capsule.get()) {
    // Lost the race: the state was never used, and its release is no ending.
    PyCapsule_SetDestructor(capsule.get(), nullptr);
    delete fresh;
  }
  return PyRef::steal(stored);
}

[[gnu::noinline]] InterpreterState* look_up(Missing missing) {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::uint64_t released = released_states.load(std::memory_order_acquire);
  PyObject* dict = PyInterpreterState_GetDict(interpreter);
  if (dict == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  PyRef key = state_key();
  if (!key) return nullptr;
  PyRef capsule = find_capsule(dict, key.get(), missing);
  if (!capsule) return nullptr;
  auto* state = static_cast<InterpreterState*>(PyCapsule_GetPointer(capsule.get(), CAPSULE_NAME));
  if (state != nullptr) cached = {interpreter, released, state};
  return state;
}

}  // namespace

InterpreterState* interpreter_state() noexcept {
  const CachedState entry = cached;
  if (entry.interpreter == PyInterpreterState_Get() &&
      entry.released_states == released_states.load(std::memory_order_acquire)) [[likely]] {
    if (entry.state != nullptr) [[likely]] return entry.state;
    PyErr_SetString(PyExc_RuntimeError, texts::INTERPRETER_ENDING);
    return nullptr;
  }
  return look_up(Missing::refuse);
}

InterpreterState* interpreter_state_for_import() noexcept { return look_up(Missing::make); }

}  // namespace sealwright::python
