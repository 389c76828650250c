// morvane.core.visitors: visitor and transformer framework over formula
// trees, with depth, size, free-variable, substitution and printing visitors.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "bindings/core/visitors/docs.hpp"
#include "bindings/core/visitors/internal.hpp"
#include "bindings/core/visitors/api.hpp"
#include "kit/binding.hpp"
#include "kit/capsule.hpp"

namespace nb = nanobind;
namespace mv = morvane::visitors;

namespace {

using morvane::Ref;

using morvane::import_names;
using morvane::intern;

// A new reference or the pending exception.
PyObject *check(PyObject *o) { return morvane::check(o).release().ptr(); }

// A class of the module: its initialiser and handlers from `cm`, with
// `visit` first and the first-order handlers abstract for ASTVisitor; the
// docstrings come from `dc`.
nb::object derive(nb::handle bases, const char *name, const mv::ClassMethods &cm, mv::DocClass dc,
                  const char *doc, PyObject *extra = nullptr) {
    // Decided by the table's address, not its contents: only kVisitor gets the `visit` method and
    // the abstract marks below.
    bool root = &cm == &mv::kVisitor;
    std::vector<std::string> docs;
    // At most one docstring is added per handler, so this capacity is never exceeded and the
    // strings never move. A reallocation would leave the c_str() pointers already stored in
    // `specs` dangling. `specs` itself may grow freely, as nothing points into it.
    docs.reserve(mv::N_HANDLERS);  // the specs point into it
    std::vector<morvane::visitor::MethodSpec> specs;
    if (root)
        specs.push_back({"visit", mv::visit, nullptr,
                         "Dispatch `node` to the handler its exact class has in this visitor's table and "
                         "return the handler's result.\n\nRaises TypeError \"Unsupported AST node type: "
                         "<class name>\" for a class without an entry (base classes are not searched)."});
    // A table with a null init, such as kDepth, gets no `__init__` of its own, and the class keeps
    // the inherited one.
    if (cm.init)
        specs.push_back({"__init__", nullptr, cm.init, mv::init_doc(dc), false, nullptr, mv::init_signature(dc)});
    // A null handler likewise adds no spec, so that name resolves through the base class.
    for (int h = 0; h < mv::N_HANDLERS; ++h)
        if (cm.handlers[h]) {
            docs.push_back(mv::handler_doc(dc, h));
            // The second-order handlers, from H_FORALL_PRED on, are not marked abstract even in
            // ASTVisitor, so a subclass need not define them to be instantiated.
            specs.push_back({mv::kHandlerNames[h], cm.handlers[h], nullptr, docs.back().c_str(),
                             root && h < mv::H_FORALL_PRED});
        }
    // The empty spec marks the end: the call below receives only a pointer, without a length.
    specs.push_back({});
    return nb::steal(
        check(morvane::visitor::derive(bases.ptr(), name, "morvane.core.visitors", specs.data(), doc, extra)));
}

// Has static storage because the module exports its address, which must stay valid after
// initialisation returns. It is filled in only once all classes exist.
mv::Api g_capsule_api;

}  // namespace

// These are named arrays because they serve as template arguments of morvane::slot, where a string
// literal is not allowed.
constexpr char kPrinting[] = " while printing a formula";
constexpr char kVisiting[] = " while visiting a node";

NB_MODULE(visitors, m) {
    morvane::translate_memory_errors();
    m.doc() = "Visitors over terms and formulas: dispatch on the node's exact class through a per-class "
              "table, a rebuilding transformer, depth, size and free-variable visitors, a light "
              "substitution transformer and a printer in infix, prefix and LaTeX notation.";
    mv::State &S = mv::S;
    S.api = morvane::ast::import_ast_api();
    // A null here comes with a Python exception pending; nb::python_error carries it out, and the
    // import fails with it.
    if (!S.api) throw nb::python_error();
    S.assertions = morvane::visitor::read_assertions_enabled();

    S.names.intern_all();
    // Kept for the life of the process: the measuring handlers add with these two objects instead
    // of making new ints on each call.
    S.one = check(PyLong_FromLong(1));
    S.zero = check(PyLong_FromLong(0));
    S.kw_variable_body = check(Py_BuildValue("(ss)", "variable", "body"));
    for (int h = 0; h < mv::N_HANDLERS; ++h) S.handler_names[h] = intern(mv::kHandlerNames[h]);

    // What the module takes, in this order.
    import_names(m, "abc", {"ABC", "abstractmethod"});
    // Imported names become attributes of this module, and the code below reads them back with
    // m.attr, so the imports have to come before any such use.
    import_names(m, "typing", {"Dict", "Generic", "Set", "TypeVar", "Union"});
    import_names(m, "morvane.core.ast",
                 {"Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not", "And",
                  "Or", "Implies", "Iff", "Forall", "Exists"});
    import_names(m, "morvane.sol.ast_ext",
                 {"ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc", "PredicateVariable", "FunctionVariable"});
    import_names(m, "morvane.core.sorts",
                 {"Sort", "PrimitiveSort", "ParameterizedSort", "FunctionSort", "Ind", "Nat", "Bool"});
    // PyModule_GetDict returns a borrowed reference, so S takes one of its own.
    S.module_dict = Py_NewRef(PyModule_GetDict(m.ptr()));
    S.sort_type = reinterpret_cast<PyTypeObject *>(Py_NewRef(m.attr("Sort").ptr()));
    // Slot h holds the node class that belongs to handler h, parallel to S.handler_names. The
    // temporary from m.attr drops its reference at the end of the statement, hence the new one.
    for (int h = 0; h < mv::N_HANDLERS; ++h) S.keys[h] = Py_NewRef(m.attr(mv::kKeyNames[h]).ptr());

    nb::object T = m.attr("TypeVar")("T");
    // A TypeVar takes its module from the calling Python frame, which is not this module's.
    // Failing to correct that is tolerated, but the error must be cleared, or later Python calls
    // would run with an exception set.
    if (PyObject_SetAttrString(T.ptr(), "__module__", m.attr("__name__").ptr()) < 0) PyErr_Clear();
    m.attr("T") = T;

    // ASTVisitor(ABC, Generic[T])
    nb::object typing_dict = m.attr("Dict");
    nb::dict body;
    // Python does not run `__init_subclass__` for the class that defines it, so ASTVisitor needs
    // its table placed here; subclasses get theirs from the hook.
    body["_dispatch_table"] = nb::dict();
    nb::object hook = nb::steal(check(morvane::visitor::make_method(
        {"__init_subclass__", nullptr, mv::init_subclass, "Give the new class its own dispatch table."},
        "ASTVisitor")));
    // Python turns `__init_subclass__` into a class method by itself only when it is a plain
    // Python function. This one is native, so it is wrapped explicitly.
    body["__init_subclass__"] = nb::steal(check(PyClassMethod_New(hook.ptr())));
    nb::dict annotations;
    // Spells the annotation Dict[type, str].
    annotations["_dispatch_table"] =
        typing_dict[nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(&PyType_Type)),
                                   nb::handle(reinterpret_cast<PyObject *>(&PyUnicode_Type)))];
    body["__annotations__"] = annotations;
    // Generic[T] among the bases is what lets the classes below subscript ASTVisitor with the
    // result type of their handlers, such as visitor[int_type].
    nb::object visitor = derive(nb::make_tuple(m.attr("ABC"), m.attr("Generic")[T]), "ASTVisitor",
                                mv::kVisitor, mv::D_VISITOR,
                                "Base of all visitors over terms and formulas: one handler per node kind; "
                                "`visit` dispatches on the exact class of the node.",
                                body.ptr());
    m.attr("ASTVisitor") = visitor;
    // Borrowed for now, so that S already knows the base class while its subclasses are created;
    // `visitor` keeps the reference until it is released to S further down.
    S.visitor = visitor.ptr();

    nb::handle int_type(reinterpret_cast<PyObject *>(&PyLong_Type));
    nb::handle str_type(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object node_union = m.attr("Union")[nb::make_tuple(m.attr("Term"), m.attr("Formula"))];
    nb::object var_set = m.attr("Set")[m.attr("Variable")];

    nb::object transformer = derive(visitor[node_union], "ASTTransformer", mv::kTransformer, mv::D_TRANSFORMER,
                                    "Rebuilds a tree bottom-up from the results of visiting its children; "
                                    "subtrees that come back unchanged are shared, so by itself it returns "
                                    "every tree unchanged.");
    nb::object depth = derive(visitor[int_type], "DepthVisitor", mv::kDepth, mv::D_DEPTH,
                              "Computes the maximum depth of an AST tree.");
    nb::object size = derive(visitor[int_type], "SizeVisitor", mv::kSize, mv::D_SIZE,
                             "Computes the total number of nodes in an AST tree.");
    nb::object free_vars = derive(visitor[var_set], "FreeVariableCollector", mv::kFreeVars, mv::D_FREE_VARS,
                                  "Collects the free variables of a term or formula into a new set.");
    // Derives from the finished ASTTransformer class, so it must come after it and inherits
    // whatever handlers its own table leaves null.
    nb::object substitution = derive(transformer, "SubstitutionTransformer", mv::kSubstitution, mv::D_SUBSTITUTION,
                                     "Replaces free variables by the terms `mapping` holds for them, renaming "
                                     "a bound variable that a replacement would capture.");
    nb::object exporter = derive(visitor[str_type], "ExportVisitor", mv::kExport, mv::D_EXPORT,
                                 "Prints terms and formulas in infix, prefix or LaTeX notation.");
    m.attr("ASTTransformer") = transformer;
    m.attr("DepthVisitor") = depth;
    m.attr("SizeVisitor") = size;
    m.attr("FreeVariableCollector") = free_vars;
    m.attr("SubstitutionTransformer") = substitution;
    m.attr("ExportVisitor") = exporter;
    // Each release hands the local's reference to S, so the class outlives a deleted module
    // attribute. It also empties the local, which is why the attributes are set first.
    S.transformer = transformer.release().ptr();
    S.depth = depth.release().ptr();
    S.size = size.release().ptr();
    S.free_vars = free_vars.release().ptr();
    S.substitution = substitution.release().ptr();
    S.exporter = exporter.release().ptr();
    S.visitor = visitor.release().ptr();

    // Runs after S holds every class, and reports failure through a pending Python exception.
    if (!mv::init_fast_paths()) throw nb::python_error();

    // The class pointers are copied without new references; they stay valid through the ones S
    // owns.
    g_capsule_api = mv::Api{mv::API_VERSION, S.visitor, S.transformer, S.depth, S.size, S.free_vars,
                            S.substitution, S.exporter, morvane::slot<mv::to_text, kPrinting>, mv::add_walk,
                            morvane::slot<mv::dispatch, kVisiting>};
    // Comes last, so the capsule never exposes a partly filled table.
    if (!morvane::export_api(m.ptr(), "morvane.core.visitors._C_API", &g_capsule_api)) throw nb::python_error();
}
