// The Python objects the module keeps, one set per interpreter: the two classes,
// the Backend members, the internal-fault type and two interned names. Each is
// made on its first request in that interpreter and released when it ends.
// interpreter_state.cpp explains where the set lives and how it is found.
#pragma once

#include <Python.h>

#include <cstddef>

#include "once_cell.h"

namespace sealwright::python {

inline constexpr std::size_t BACKEND_MEMBER_COUNT = 2;

struct InterpreterState {
  OnceCell sealwright_type;
  OnceCell backend_type;
  OnceCell backend_members[BACKEND_MEMBER_COUNT];  // in the order of Backend's values
  OnceCell internal_fault_type;
  OnceCell all_name;       // "__all__"
  OnceCell add_note_name;  // "add_note"
};

// The calling interpreter's state, made by the import: every other call works on
// an object of the module, which only an interpreter that imported it can hold.
// nullptr with RuntimeError set once the interpreter has released its state
// (only finalizers run that late). Borrowed: the interpreter keeps it until it ends.
InterpreterState* interpreter_state() noexcept;

// The same for the import, which makes the state on the first import in an
// interpreter; nullptr with an exception set when it cannot be made.
InterpreterState* interpreter_state_for_import() noexcept;

}  // namespace sealwright::python
