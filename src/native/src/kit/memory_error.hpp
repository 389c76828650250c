// The interpreter's own MemoryError (an allocation of an object, a set or a
// dictionary failed) carries no message; the package's say what did not fit.
#pragma once

#include <Python.h>

namespace morvane {

// When the pending exception is a MemoryError without arguments, replaces
// it with MemoryError "{what} does not fit in memory"; any other exception
// stays as it is.  Returns NULL, for `return result ? result :
// name_memory_error("...")`.  Call it once the work that ran out of memory
// has let go of what it held.
PyObject *name_memory_error(const char *what);

}  // namespace morvane
