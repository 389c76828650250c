/*
 * Builds the Python types behind the formula nodes and fills the tables the native code uses to
 * reach them. The order of steps in init_node_types matters: imported classes and shared constants
 * come first, then the enumeration, the native base, the abstract Term and Formula, and last the
 * node classes derived from those two. Results land in g_imports, g_api and a few other globals,
 * which the construction code reads for defaults, exceptions and type checks. A failing step
 * returns false with the Python exception still set.
 */
#include "bindings/core/ast/classes.hpp"

#include "bindings/core/ast/construct.hpp"
#include "bindings/core/ast/equality.hpp"
#include "bindings/core/ast/functions.hpp"
#include "bindings/core/ast/kinds.hpp"
#include "bindings/core/ast/lifetime.hpp"
#include "bindings/core/ast/record.hpp"
#include "bindings/core/ast/text.hpp"
#include "kit/pyutil.hpp"

namespace morvane::ast {

namespace {

// Python inherits tp_hash only together with tp_richcompare, so both are given: with the
// comparison alone, nodes would become unhashable. Traverse and clear are there because node_spec
// sets the GC flag.
PyType_Slot node_slots[] = {
    {Py_tp_doc, (void *)"Native layout shared by all formula nodes."},
    {Py_tp_new, (void *)node_tp_new},
    {Py_tp_init, (void *)node_tp_init},
    {Py_tp_dealloc, (void *)node_dealloc},
    {Py_tp_traverse, (void *)node_traverse},
    {Py_tp_clear, (void *)node_clear},
    {Py_tp_hash, (void *)node_hash},
    {Py_tp_richcompare, (void *)node_richcompare},
    {Py_tp_repr, (void *)node_repr},
    {Py_tp_methods, (void *)node_methods},
    {0, nullptr},
};

// alloc_node compares a class's tp_basicsize with this same sizeof(Node) to tell whether the class
// adds storage of its own.
PyType_Spec node_spec = {
    "morvane.core.ast._Node",
    sizeof(Node),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    node_slots,
};

}  // namespace

bool init_node_types(PyObject *module) {
    Ref abc(PyImport_ImportModule("abc"));
    Ref enum_mod(PyImport_ImportModule("enum"));
    Ref dataclasses(PyImport_ImportModule("dataclasses"));
    Ref exceptions(PyImport_ImportModule("morvane.core.exceptions"));
    Ref sorts(PyImport_ImportModule("morvane.core.sorts"));
    if (!abc || !enum_mod || !dataclasses || !exceptions || !sorts) return false;
    // These globals own their references, unlike the Ref locals above, which drop theirs on
    // return.
    g_imports.invalid_formula_error = PyObject_GetAttrString(exceptions.get(), "InvalidFormulaError");
    g_imports.frozen_instance_error = PyObject_GetAttrString(dataclasses.get(), "FrozenInstanceError");
    g_imports.sort_class = PyObject_GetAttrString(sorts.get(), "Sort");
    g_api.ind = PyObject_GetAttrString(sorts.get(), "Ind");
    if (!g_imports.invalid_formula_error || !g_imports.frozen_instance_error || !g_imports.sort_class || !g_api.ind)
        return false;
    // PyModule_AddObjectRef takes a reference of its own, so the globals keep theirs.
    if (PyModule_AddObjectRef(module, "Sort", g_imports.sort_class) < 0 ||
        PyModule_AddObjectRef(module, "Ind", g_api.ind) < 0 ||
        PyModule_AddObjectRef(module, "InvalidFormulaError", g_imports.invalid_formula_error) < 0)
        return false;
    g_ind_hash = PyObject_Hash(g_api.ind);
    if (g_ind_hash == -1) return false;

    // FreeVarUnion::result() returns this set for applications without variables, and
    // is_negative() compares against g_zero, so both must exist before a node is built.
    g_empty_frozenset = PyFrozenSet_New(nullptr);
    g_zero = PyLong_FromLong(0);
    if (!g_empty_frozenset || !g_zero) return false;
    PyObject_GC_UnTrack(g_empty_frozenset);  // empty, so closed (see is_closed)

    // VariableKind: an enumeration whose values are the members' names.
    {
        Ref enum_cls(PyObject_GetAttrString(enum_mod.get(), "Enum"));
        // Name and value pairs for Enum's functional form, so VariableKind("PREDICATE") gives the
        // member PREDICATE.
        Ref members(Py_BuildValue("[(ss)(ss)(ss)]", "INDIVIDUAL", "INDIVIDUAL", "PREDICATE", "PREDICATE",
                                  "FUNCTION", "FUNCTION"));
        // Enum would otherwise guess the module from the calling Python frame; pickling finds the
        // class through these two names.
        Ref kwargs(Py_BuildValue("{ssss}", "module", "morvane.core.ast", "qualname", "VariableKind"));
        Ref args(Py_BuildValue("(sO)", "VariableKind", members.get()));
        if (!enum_cls || !members || !kwargs || !args) return false;
        g_api.variable_kind = PyObject_Call(enum_cls.get(), args.get(), kwargs.get());
        if (!g_api.variable_kind) return false;
        if (PyObject_SetAttrString(g_api.variable_kind, "__doc__",
                                   Ref(PyUnicode_FromString("Distinguishes variable usage in logic expressions."))
                                       .get()) < 0)
            return false;
        // The order fixes the indices of g_kind_members and g_kind_hash; index 0 must stay
        // INDIVIDUAL because kind_individual is taken from it below.
        const char *names[3] = {"INDIVIDUAL", "PREDICATE", "FUNCTION"};
        for (int i = 0; i < 3; ++i) {
            g_kind_members[i] = PyObject_GetAttrString(g_api.variable_kind, names[i]);
            if (!g_kind_members[i]) return false;
            g_kind_hash[i] = PyObject_Hash(g_kind_members[i]);
            if (g_kind_hash[i] == -1) return false;
        }
        g_api.kind_individual = g_kind_members[0];
        if (PyModule_AddObjectRef(module, "VariableKind", g_api.variable_kind) < 0) return false;
    }

    g_api.node_base = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&node_spec));
    if (!g_api.node_base) return false;

    if (!init_records(module, dataclasses.get())) return false;

    Ref abcmeta(PyObject_GetAttrString(abc.get(), "ABCMeta"));
    if (!abcmeta) return false;
    Ref term_shadow, formula_shadow, shadow;
    g_api.term_class = make_class(abcmeta.get(), TERM_BASE, (PyObject *)g_api.node_base, nullptr, &term_shadow);
    if (!g_api.term_class) return false;
    g_api.formula_class =
        make_class(abcmeta.get(), FORMULA_BASE, (PyObject *)g_api.node_base, nullptr, &formula_shadow);
    if (!g_api.formula_class) return false;
    if (PyModule_AddObjectRef(module, "Term", g_api.term_class) < 0 ||
        PyModule_AddObjectRef(module, "Formula", g_api.formula_class) < 0)
        return false;
    // Term kinds are numbered up to FUNCTION_APP and formula kinds after it, so a new term kind
    // has to be placed before that boundary to get the right base.
    for (int k = 0; k < N_NODE_KINDS; ++k) {
        bool term = k <= FUNCTION_APP;
        PyObject *base = term ? g_api.term_class : g_api.formula_class;
        PyObject *cls = make_class(abcmeta.get(), k, base, (term ? term_shadow : formula_shadow).get(), &shadow);
        if (!cls) return false;
        g_api.classes[k] = reinterpret_cast<PyTypeObject *>(cls);
        if (PyModule_AddObjectRef(module, kSpecs[k].name, cls) < 0) return false;
    }

    // The constructors look up g_api.classes by kind, so the table is completed only after the
    // loop has filled those entries.
    g_api.version = API_VERSION;
    install_constructors(g_api);
    g_api.free_variables = slot<free_variables, kVariables>;
    g_api.bound_variables = slot<bound_variables, kVariables>;
    return true;
}

}  // namespace morvane::ast
