// Describing natively built classes to the interpreter's record facility.
//
// Some classes are built from C++ with a layout of their own but must answer
// `dataclasses` as frozen records would: `is_dataclass`, `fields`, `replace`,
// `asdict`, and @dataclass classes derived from them that take over their
// fields.  The fields are taken from a throwaway dataclass with the same
// fields (its "shadow", made without any generated method, which keeps it
// cheap), and the parameters from a frozen record with the facility's
// default options, so that both are the facility's own, whatever the
// interpreter's version.
//
//   const record::FieldDef defs[] = {{"left", formula_cls}, {"right", formula_cls},
//                                    {"_hash_cache", int_type, nullptr, false, true}};
//   Ref shadow(record::shadow("And", formula_shadow, defs, 3));
//   record::describe(class_namespace, shadow.get());   // before the class is made
#pragma once

#include <Python.h>

namespace morvane::record {

struct FieldDef {
    const char *name;
    PyObject *type;            // the declared type: a class, a generic alias, a string ...
    PyObject *dflt = nullptr;  // the default value; NULL for a required field
    bool kw_only = false;      // keyword-only in __init__
    bool cache = false;        // a cache: left out of __init__, repr and comparison
};

// A throwaway dataclass `name`, derived from `shadow_base` (the shadow of the
// base class, or NULL), whose own fields are `defs[0..n)` in order.  Only its
// description is of use.  New reference, or NULL with an exception set.
PyObject *shadow(const char *name, PyObject *shadow_base, const FieldDef *defs, int n);

// Puts the description of a frozen record with the fields of `shadow` into
// `ns`, the namespace of a class about to be made: __dataclass_fields__
// (every field, inherited ones first), __dataclass_params__ (frozen, the
// other options at their defaults) and __annotations__ (the class's own
// fields).
// False with an exception set on failure.
bool describe(PyObject *ns, PyObject *shadow);

}  // namespace morvane::record
