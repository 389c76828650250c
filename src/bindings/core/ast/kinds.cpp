/*
 * Holds the table that describes the node kinds and the lookups that read it. kind_for_type turns
 * a Python class into a kind, the kind selects a row of kSpecs, and field_index or has_field
 * searches that row's fields. The class lookup compares against the classes stored in g_api, so
 * its answers for them depend on that table being filled first.
 */
#include "bindings/core/ast/kinds.hpp"

#include <cstring>

namespace morvane::ast {

// Row order must follow the Kind values, since the lookups index by kind directly. Field order and
// parameter order differ on purpose: Variable lists sort first as a field but takes it last,
// keyword-only. FunctionApp has five fields in four slots, because sort and return_sort both read
// SORT. Each count must match the entries beside it; a larger one would make the lookups compare
// against a null name.
const KindSpec kSpecs[14] = {
    {"Variable", "Represents an individual variable v_id with an integer index, sort, and kind.",
     3, {{"sort", SORT, T_SORT}, {"id", VAR_ID, T_INT}, {"kind", VAR_KIND, T_KIND}},
     3, {{"id", false, REQUIRED}, {"kind", false, DEFAULT_INDIVIDUAL}, {"sort", true, DEFAULT_IND}}, false},
    {"Constant", "Represents a constant symbol c_name with a sort annotation.",
     2, {{"sort", SORT, T_SORT}, {"name", CONST_NAME, T_STR}},
     2, {{"name", false, REQUIRED}, {"sort", true, DEFAULT_IND}}, false},
    {"FunctionApp", "Represents function application f(t_1, ..., t_k).",
     5, {{"sort", SORT, T_SORT}, {"func", FUNC_SYM, T_SYMBOL}, {"arity", FUNC_ARITY, T_INT},
         {"args", FUNC_ARGS, T_TERMS}, {"return_sort", SORT, T_SORT}},
     5, {{"func", false, REQUIRED}, {"arity", false, REQUIRED}, {"args", false, REQUIRED},
         {"return_sort", false, DEFAULT_IND}, {"sort", true, DEFAULT_IND}}, true},
    {"PredicateApp", "Represents predicate application P(t_1, ..., t_k).",
     3, {{"pred", PRED_SYM, T_SYMBOL}, {"arity", PRED_ARITY, T_INT}, {"args", PRED_ARGS, T_TERMS}},
     3, {{"pred", false, REQUIRED}, {"arity", false, REQUIRED}, {"args", false, REQUIRED}}, true},
    {"Equality", "Represents term equality t_1 = t_2.",
     2, {{"left", LEFT, T_TERM}, {"right", RIGHT, T_TERM}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Not", "Represents logical negation ~operand.",
     1, {{"operand", OPERAND, T_FORMULA}}, 1, {{"operand", false, REQUIRED}}, true},
    {"And", "Represents logical conjunction left & right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Or", "Represents logical disjunction left | right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Implies", "Represents logical implication left => right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Iff", "Represents logical equivalence left <=> right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Forall", "Represents universal quantification forall variable. body.",
     2, {{"variable", QVAR, T_VARIABLE}, {"body", BODY, T_FORMULA}},
     2, {{"variable", false, REQUIRED}, {"body", false, REQUIRED}}, true},
    {"Exists", "Represents existential quantification exists variable. body.",
     2, {{"variable", QVAR, T_VARIABLE}, {"body", BODY, T_FORMULA}},
     2, {{"variable", false, REQUIRED}, {"body", false, REQUIRED}}, true},
    {"Term", "Abstract Base Class for all term AST nodes.",
     1, {{"sort", SORT, T_SORT}}, 1, {{"sort", true, DEFAULT_IND}}, false},
    {"Formula", "Abstract Base Class for all formula AST nodes.", 0, {}, 0, {}, false},
};

int kind_for_type(PyTypeObject *t) {
    int k = own_class_kind((PyObject *)t);
    if (k >= 0) return k;
    // The resolution order runs from most to least derived, so a Python subclass of And meets And
    // before Formula and gets the And kind.
    PyObject *mro = t->tp_mro;
    if (mro && PyTuple_Check(mro)) {
        // Entry 0 is normally the type itself, which was tested above.
        for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
            k = own_class_kind(PyTuple_GET_ITEM(mro, i));
            if (k >= 0) return k;
        }
    }
    // A type with none of our classes among its bases also ends here, so this result does not
    // prove that it is a formula.
    return FORMULA_BASE;
}

int field_index(int kind, PyObject *name) {
    // UNINIT has no row in the table, so it must be turned away before the indexing below.
    if (kind == UNINIT || !PyUnicode_Check(name)) return -1;
    const KindSpec &ks = kSpecs[kind];
    // The result is a position in the row, not a slot: for FunctionApp, "return_sort" gives 4
    // although its value lies in SORT.
    for (int i = 0; i < ks.nfields; ++i)
        if (PyUnicode_CompareWithASCIIString(name, ks.fields[i].name) == 0) return i;
    return -1;
}

// Both name and slot must match, as FunctionApp's sort and return_sort share a slot. Names are
// compared by content, so the "left" entry of And also matches Or. The caller must pass a kind
// that has a row; UNINIT is not filtered here.
bool has_field(int kind, const FieldSpec *fa) {
    const KindSpec &ks = kSpecs[kind];
    for (int i = 0; i < ks.nfields; ++i)
        if (ks.fields[i].slot == fa->slot && std::strcmp(ks.fields[i].name, fa->name) == 0) return true;
    return false;
}

}  // namespace morvane::ast
