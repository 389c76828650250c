// morvane.core.substitutions: capture-avoiding substitution into terms and
// formulas with sort checks, application and composition of substitutions,
// unification of terms and atoms.
#include <nanobind/nanobind.h>

#include <vector>

#include "bindings/core/substitutions/api.hpp"
#include "bindings/core/substitutions/functions.hpp"
#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/transformer.hpp"
#include "bindings/core/substitutions/unify.hpp"
#include "bindings/core/visitors/api.hpp"
#include "kit/binding.hpp"
#include "kit/method.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
namespace sub = morvane::substitutions;
using morvane::check;
using sub::S;

namespace {

// Lives at namespace scope because export_api is given its address: other modules use the table
// after this module's initialisation has returned. It is filled at the end of NB_MODULE.
sub::Api g_api;


// Copies the class's dispatch table into S.keys and S.handlers, so that one index stands for a
// node class and its handler's name. The index follows the dict's iteration order, which is its
// insertion order, and handler_of depends on it: it is given the second-order quantifier classes
// as keys 12 to 15.
void take_dispatch_order(nb::handle cls) {
    nb::dict table = nb::borrow<nb::dict>(cls.attr("_dispatch_table"));
    // Both arrays have 16 places. A table of 17 would be written past their end, and one of 15
    // would leave a NULL name that watch_class then adds to its list.
    if (table.size() != sub::kHandlers) throw nb::type_error("unexpected dispatch table");
    int h = 0;
    for (auto [key, value] : table) {
        S.keys[h] = morvane::keep(key);
        S.handlers[h] = morvane::keep(value);
        ++h;
    }
}

// Hands the gate the names that the native walk stands in for: the dispatch table, visit, the 16
// handlers, the three quantifier helpers and the two methods that construct an instance, 23 in
// all. S.handlers must be filled first, so this runs after take_dispatch_order.
void watch_class(nb::handle cls) {
    std::vector<PyObject *> names = {S.names.dispatch_table, S.names.visit};
    for (PyObject *h : S.handlers) names.push_back(h);
    for (PyObject *n : {S.names.handle_quantifier, S.names.generate_fresh_variable, S.names.rename_bound_variable,
                        S.names.init, S.names.new_})
        names.push_back(n);
    check(S.gate.watch(cls.ptr(), names));
}

}  // namespace

// These are named arrays because they serve as template arguments of slot, and C++ does not accept
// a string literal there.
constexpr char kSubstituting[] = " while substituting";
constexpr char kUnifying[] = " while unifying";

// Fills the shared state S in steps, later ones using what earlier ones stored, then defines the
// Python functions and exports the C++ table last. A step that fails throws, so the table is not
// exported from a half-filled state.
NB_MODULE(substitutions, m) {
    morvane::translate_memory_errors();
    m.doc() = "Capture-avoiding substitution in terms and formulas with sort checks, application and "
              "composition of substitutions, and unification of terms and atoms with occur check.";
    S.names.intern_all();
    S.ast = morvane::ast::import_ast_api();
    const morvane::visitors::Api *visitors = morvane::visitors::import_visitors_api();
    if (!S.ast || !visitors) throw nb::python_error();
    S.assertions = morvane::visitor::read_assertions_enabled();
    // Each tuple names the trailing values of a vectorcall's argument array by position, so its
    // order must match the array's. In sort_mismatch, for example, the array is message, expected,
    // actual with one positional argument, so expected_sort takes the second value and actual_sort
    // the third.
    S.kw_fresh = morvane::keyword_names({"base_var", "forbidden"});
    S.kw_sorts = morvane::keyword_names({"expected_sort", "actual_sort"});
    S.kw_variable_body = morvane::keyword_names({"variable", "body"});

    // What the module takes, in this order.
    morvane::import_names(m, "morvane.core.ast",
                          {"Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality",
                           "Forall", "Exists", "free_variables", "bound_variables"});
    morvane::import_names(m, "morvane.core.sorts", {"is_compatible", "sort_of_term"});
    morvane::import_names(m, "morvane.core.visitors", {"ASTTransformer"});
    morvane::import_names(m, "morvane.core.exceptions", {"UnificationError", "SortMismatchError"});
    // Read from m, where import_names has just put them, and kept in S: the sort checks go on
    // calling these two objects even if the module's attributes are rebound later.
    S.is_compatible = morvane::keep(m.attr("is_compatible"));
    S.sort_of_term = morvane::keep(m.attr("sort_of_term"));
    // Both functions must be the package's own, since sort_of and compatible share this one flag.
    // If only is_compatible has been replaced, sort_of also calls its Python function instead of
    // reading the sort field.
    S.plain_sorts = morvane::is_package_function(S.is_compatible, "morvane.core.sorts", "is_compatible") &&
                    morvane::is_package_function(S.sort_of_term, "morvane.core.sorts", "sort_of_term");
    nb::module_ sorts = nb::module_::import_("morvane.core.sorts");
    const char *sort_classes[] = {"PrimitiveSort", "ParameterizedSort", "FunctionSort"};
    for (int i = 0; i < 3; ++i) S.sort_classes[i] = morvane::keep(sorts.attr(sort_classes[i]));
    S.unification_error = morvane::keep(m.attr("UnificationError"));
    S.sort_mismatch_error = morvane::keep(m.attr("SortMismatchError"));

    nb::module_ typing = nb::module_::import_("typing");
    nb::dict annotations;
    annotations["mapping"] = typing.attr("Dict")[nb::make_tuple(m.attr("Variable"), m.attr("Term"))];
    annotations["scope_bound_vars"] = typing.attr("Set")[m.attr("Variable")];
    nb::dict extra;
    extra["__annotations__"] = annotations;
    nb::object cls = check(morvane::visitor::derive(
        visitors->ast_transformer, "SubstitutionTransformer", "morvane.core.substitutions", sub::kTransformerMethods,
        "Applies a substitution (a dictionary from Variable to term) to a term or formula: free occurrences of "
        "its keys are replaced, and a bound variable that a replacement would capture is renamed first.",
        extra.ptr()));
    m.attr("SubstitutionTransformer") = cls;
    // Has to be set before the first instance is made: init builds its super() from S.transformer,
    // and the step-by-step path creates transformers by calling it.
    S.transformer = morvane::keep(cls);
    take_dispatch_order(cls);
    watch_class(cls);
    S.dispatch = visitors->dispatch;
    if (!visitors->add_walk(cls.ptr(), sub::visit_walk)) throw nb::python_error();

    using morvane::records::def;
    // none() lets None through nanobind's own argument check, here and in the definitions below,
    // so what None means or raises is decided by the function called.
    def(m, "_validate_mapping_sorts",
        "Check every binding of `mapping` (exactly a dict from Variable to term) in order: the sort of its "
        "term must be compatible with its variable's sort. Returns None.\n\nRaises TypeError when "
        "`mapping` is not exactly a dict, SortMismatchError at the first incompatible binding.",
        [](nb::handle mapping) { return check(sub::validate_mapping_sorts(mapping.ptr())); },
        nb::arg("mapping").none());
    def(m, "substitute_term",
        "`term` with every variable `mapping` binds replaced by its term, all at once (the inserted terms "
        "are not substituted again); `term` itself when `mapping` is empty.\n\nRaises TypeError when "
        "`mapping` is not exactly a dict, SortMismatchError when a binding's sorts are incompatible (whether "
        "or not its variable occurs).",
        [](nb::handle term, nb::handle mapping) { return check(sub::substitute_term(term.ptr(), mapping.ptr())); },
        nb::arg("term").none(), nb::arg("mapping").none());
    def(m, "substitute_formula",
        "`formula` with the free occurrences of the variables `mapping` binds replaced by their terms, all "
        "at once; a bound variable that would capture a variable of an inserted term is renamed to a fresh "
        "one first. `formula` itself when `mapping` is empty.\n\nRaises TypeError when `mapping` is not "
        "exactly a dict, SortMismatchError when a binding's sorts are incompatible.",
        [](nb::handle formula, nb::handle mapping) {
            return check(sub::substitute_formula(formula.ptr(), mapping.ptr()));
        },
        nb::arg("formula").none(), nb::arg("mapping").none());
    // Takes the substitution first and the term second, the reverse of substitute_term, so a call
    // cannot move from one to the other without swapping its arguments.
    def(m, "apply_substitution",
        "`term` with the substitution `subst` applied: substitute_term(term, subst).\n\nRaises TypeError "
        "when `subst` is not exactly a dict, SortMismatchError when a binding's sorts are incompatible.",
        [](nb::handle subst, nb::handle term) { return check(sub::apply_substitution(subst.ptr(), term.ptr())); },
        nb::arg("subst").none(), nb::arg("term").none());
    def(m, "compose_substitutions",
        "A new substitution whose effect is `s2` followed by `s1`: the bindings of s2 with s1 applied to "
        "their terms, then those of s1 whose variable s2 does not bind; identity bindings are left out.\n\n"
        "Raises TypeError when `s1` or `s2` is not exactly a dict, SortMismatchError when a binding's sorts "
        "are incompatible (s1 is checked first).",
        [](nb::handle s1, nb::handle s2) { return check(sub::compose_substitutions(s1.ptr(), s2.ptr())); },
        nb::arg("s1").none(), nb::arg("s2").none());
    // The default makes the third argument optional. An omitted subst arrives as the None object,
    // not as a null pointer, so unify_terms has to test for None.
    def(m, "unify_terms",
        "A most general unifier of the terms `t1` and `t2` that extends `subst` (None or exactly a dict, "
        "never changed): a new dict from Variable to term, with occur check and sort checks.\n\nRaises "
        "TypeError when `subst` is neither None nor exactly a dict, UnificationError when the terms do not "
        "unify, SortMismatchError when a binding or two symbols meet with incompatible sorts.",
        [](nb::handle t1, nb::handle t2, nb::handle subst) {
            return check(sub::unify_terms(t1.ptr(), t2.ptr(), subst.ptr()));
        },
        nb::arg("t1").none(), nb::arg("t2").none(), nb::arg("subst").none() = nb::none());
    def(m, "unify_formulas",
        "A most general unifier of the atomic formulas `f1` and `f2` (two atoms with the same predicate and "
        "arity, or two equations, unified side by side): a new dict from Variable to term.\n\nRaises "
        "UnificationError when they do not unify or are not both atoms of one kind, SortMismatchError when "
        "sorts are incompatible.",
        [](nb::handle f1, nb::handle f2) { return check(sub::unify_formulas(f1.ptr(), f2.ptr())); },
        nb::arg("f1").none(), nb::arg("f2").none());

    // The functions on Python objects are reached from other modules' C++,
    // outside nanobind: no C++ exception may leave them.  Those on store ids
    // are C++ calling C++ and throw std::bad_alloc to their callers.
    using morvane::slot;
    // The entries are matched to Api's fields by position, so their order must follow the struct's
    // declaration. The compiler does not catch every slip: substitute_term and substitute_formula
    // have the same signature, and exchanging them would still compile.
    g_api = sub::Api{sub::API_VERSION,
                     slot<sub::substitute_term, kSubstituting>,
                     slot<sub::substitute_formula, kSubstituting>,
                     slot<sub::apply_substitution, kSubstituting>,
                     slot<sub::compose_substitutions, kSubstituting>,
                     slot<sub::unify_terms, kUnifying>,
                     slot<sub::unify_formulas, kUnifying>,
                     slot<sub::substitute_shared, kSubstituting>,
                     sub::unify_term_ids,
                     sub::unify_atom_ids,
                     sub::substitute_ids};
    check(morvane::export_api(m.ptr(), "morvane.core.substitutions._C_API", &g_api));
}
