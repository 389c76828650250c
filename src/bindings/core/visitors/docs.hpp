// Docstrings of the module's classes and of their handlers.  The sixteen
// handlers of a class are described from one pattern per group of node
// kinds, so that they read alike and name the node class they serve.
#pragma once

#include <string>

namespace morvane::visitors {

// The classes of the module, as far as their docstrings go.
enum DocClass : int { D_VISITOR, D_TRANSFORMER, D_DEPTH, D_SIZE, D_FREE_VARS, D_SUBSTITUTION, D_EXPORT };

// The docstring of handler `h` (handler order) as class `c` defines it.
std::string handler_doc(DocClass c, int h);

// The docstring and the text signature of class `c`'s initialiser (nullptr
// when it has none).
const char *init_doc(DocClass c);
const char *init_signature(DocClass c);

}  // namespace morvane::visitors
