/*
 * Builds dataclass metadata by calling Python's own dataclasses module and moves it into a class
 * namespace. shadow turns a C array of field definitions into a make_dataclass call, and describe
 * then reads the resulting class's field table and annotations. The parameters come from a
 * separate frozen class, cached across calls, because shadow does not ask for a frozen one. A null
 * or false result means a step failed with a Python exception.
 */
#include "kit/native_record.hpp"

#include "kit/pyutil.hpp"

namespace morvane::record {

PyObject *shadow(const char *name, PyObject *shadow_base, const FieldDef *defs, int n) {
    Ref dataclasses(PyImport_ImportModule("dataclasses"));
    if (!dataclasses) return nullptr;
    Ref field_fn(PyObject_GetAttrString(dataclasses.get(), "field"));
    Ref make(PyObject_GetAttrString(dataclasses.get(), "make_dataclass"));
    Ref fields(PyList_New(0));
    if (!field_fn || !make || !fields) return nullptr;
    // With n of zero the list stays empty, so the class has only the fields inherited from
    // shadow_base.
    for (int i = 0; i < n; ++i) {
        const FieldDef &d = defs[i];
        Ref kwargs(PyDict_New());
        if (!kwargs) return nullptr;
        // Only settings that differ from the defaults of field() go into the dictionary, so an
        // empty one means a plain required field.
        if ((d.dflt && PyDict_SetItemString(kwargs.get(), "default", d.dflt) < 0) ||
            (d.kw_only && PyDict_SetItemString(kwargs.get(), "kw_only", Py_True) < 0))
            return nullptr;
        if (d.cache)
            for (const char *flag : {"init", "repr", "compare"})
                if (PyDict_SetItemString(kwargs.get(), flag, Py_False) < 0) return nullptr;
        Ref spec;
        // A plain field becomes a pair such as ("left", type). A cache field without a default
        // becomes a triple whose last item is field(init=False, repr=False, compare=False).
        if (PyDict_GET_SIZE(kwargs.get()) == 0) {
            spec.reset(Py_BuildValue("(sO)", d.name, d.type));
        } else {
            Ref no_args(PyTuple_New(0));
            Ref f(no_args ? PyObject_Call(field_fn.get(), no_args.get(), kwargs.get()) : nullptr);
            if (!f) return nullptr;
            spec.reset(Py_BuildValue("(sOO)", d.name, d.type, f.get()));
        }
        if (!spec || PyList_Append(fields.get(), spec.get()) < 0) return nullptr;
    }
    Ref bases(shadow_base ? PyTuple_Pack(1, shadow_base) : PyTuple_New(0));
    Ref args(Py_BuildValue("(sO)", name, fields.get()));
    // No generated methods, and a documentation text of its own (else the
    // facility writes one from the signature): making those is most of what
    // a dataclass costs.
    Ref ns(Py_BuildValue("{ss}", "__doc__", name));
    Ref kwargs(bases && ns ? Py_BuildValue("{sOsOsOsOsOsO}", "bases", bases.get(), "namespace", ns.get(), "init",
                                           Py_False, "repr", Py_False, "eq", Py_False, "match_args", Py_False)
                           : nullptr);
    if (!args || !kwargs) return nullptr;
    return PyObject_Call(make.get(), args.get(), kwargs.get());
}

namespace {

// __dataclass_params__ of a frozen record with default options (borrowed;
// made once and kept for the life of the process).
PyObject *frozen_params() {
    // Stays null when a step fails, so the next call tries again. Once set, it holds its own
    // reference, which outlives the temporary class made below.
    static PyObject *params = nullptr;
    if (params) return params;
    Ref dataclasses(PyImport_ImportModule("dataclasses"));
    Ref make(dataclasses ? PyObject_GetAttrString(dataclasses.get(), "make_dataclass") : nullptr);
    Ref args(Py_BuildValue("(s())", "FrozenRecord"));
    Ref kwargs(Py_BuildValue("{sOs{ss}}", "frozen", Py_True, "namespace", "__doc__", "FrozenRecord"));
    if (!make || !args || !kwargs) return nullptr;
    Ref record(PyObject_Call(make.get(), args.get(), kwargs.get()));
    if (!record) return nullptr;
    params = PyObject_GetAttrString(record.get(), "__dataclass_params__");
    return params;
}

}  // namespace

// The entries go in one after another, so a failure part way can leave ns with some of them set.
bool describe(PyObject *ns, PyObject *shadow) {
    Ref fields(PyObject_GetAttrString(shadow, "__dataclass_fields__"));
    PyObject *params = frozen_params();
    Ref annotations(PyObject_GetAttrString(shadow, "__annotations__"));
    if (!fields || !params || !annotations) return false;
    // Copying gives the new class dictionaries of its own, so later changes to them do not reach
    // the shadow. The copies are shallow: the field objects inside stay shared.
    Ref fields_copy(PyDict_Copy(fields.get()));
    Ref annotations_copy(PyDict_Copy(annotations.get()));
    return fields_copy && annotations_copy &&
           PyDict_SetItemString(ns, "__dataclass_fields__", fields_copy.get()) == 0 &&
           PyDict_SetItemString(ns, "__dataclass_params__", params) == 0 &&
           PyDict_SetItemString(ns, "__annotations__", annotations_copy.get()) == 0;
}

}  // namespace morvane::record
