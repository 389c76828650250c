// morvane.constructive.matrix: positions, position types, connections, the
// polarised formula tree and its paths.
//
// `PositionType` is a string enumeration, `Position` and `Connection` data
// classes with methods written here, `FormulaTree` a plain class.  A tree
// is measured before it is made (MemoryError when it would not fit).  The
// tree of the class as defined is built natively (constructive/matrix/) and
// then turned into its Python objects (tree.cpp); a subclass, or a tree
// whose methods were replaced, is built through its own methods (steps.cpp).
// `get_paths` reads the positions into a native DAG, counts the paths
// before it makes any (MemoryError when they would not fit) and builds them
// natively (paths.cpp).  The capsule offers the native tree, its search
// set-up and its Python objects to the provers (api.hpp).
#include "bindings/constructive/matrix/paths.hpp"
#include "bindings/constructive/matrix/position.hpp"
#include "bindings/constructive/matrix/state.hpp"
#include "bindings/constructive/matrix/steps.hpp"
#include "bindings/constructive/matrix/tree.hpp"
#include "bindings/constructive/matrix/view.hpp"
#include "kit/capsule.hpp"

namespace mm = morvane::matrix_module;
using namespace mm;
using morvane::records::documented_method;
using morvane::records::native_method;

namespace {

// Statically allocated because the capsule publishes this table's address. The initialiser is
// positional, so its entries must follow the member order of mx::Api. The four class pointers and
// the `types` array start null, since those Python objects do not exist until the module body has
// run; the end of NB_MODULE fills them in before the export.
mx::Api api = {mx::API_VERSION, nullptr, nullptr, nullptr, nullptr, {}, &api_read, &api_free, &api_build,
               &api_python_tree, &api_own_protocol, &api_prepare};

}  // namespace

// Runs once per import, and its order matters: interned names first, then the imported functions
// and classes, then PositionType, Position, FormulaTree and Connection, each built from objects
// made earlier, and the capsule last. Any failure leaves by exception, so the import fails before
// the capsule is exported.
NB_MODULE(matrix, m) {
    morvane::translate_memory_errors();
    m.doc() = "Positions, position types, connections, the polarised formula tree and its paths.";
    if (!position_slot_ready()) throw std::bad_alloc();
    // Must precede the class definitions: the protocol table below reads S.names while the module
    // is being set up, and the methods read it on each call.
    S.names.intern_all();
    // A null result comes with a Python exception already set; nb::python_error picks that
    // exception up and carries it out of the module body.
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    // These imports also make the names attributes of this module, and the m.attr lookups below
    // depend on that, for the functions and connectives as well as for Formula and Prefix in the
    // field types of Position.
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"normalize_formula", "_is_atomic", "_is_falsum", "_is_verum", "FALSUM"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix"});
    // The objects are fetched once, at import. Rebinding one of these module attributes later, say
    // `to_string`, does not change what S holds.
    S.printer = morvane::keep(m.attr("to_string"));
    S.normalize = morvane::keep(m.attr("normalize_formula"));
    S.is_atomic = morvane::keep(m.attr("_is_atomic"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.is_verum = morvane::keep(m.attr("_is_verum"));
    S.and_cls = morvane::keep(m.attr("And"));
    S.or_cls = morvane::keep(m.attr("Or"));
    S.implies_cls = morvane::keep(m.attr("Implies"));
    S.bot = morvane::intern("_bot");
    S.caret = morvane::intern("^");
    S.colon = morvane::intern(":");
    S.c0 = morvane::intern("c0");
    // The same spellings as the nb::arg names of `_decompose` below, where `f` comes first and is
    // not listed; a parameter renamed there has to be renamed here too.
    S.kw_decompose = morvane::keyword_names({"polarity", "prefix", "parent"});

    nb::module_ enum_mod = nb::module_::import_("enum");
    nb::list members;
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) members.append(nb::make_tuple(n, n));
    // The `type` argument mixes in str, and each member's value is its own name, so
    // PositionType.ALPHA == "ALPHA" holds. Module and qualname are given explicitly because Enum
    // would otherwise infer the module from the calling Python frame, and pickling finds the class
    // through them.
    nb::object ptype = enum_mod.attr("Enum")("PositionType", members, "module"_a = kModuleName,
                                             "qualname"_a = "PositionType",
                                             "type"_a = nb::borrow((PyObject *)&PyUnicode_Type));
    nb::setattr(ptype, "__doc__", nb::str("The kind of a position of the polarised formula tree."));
    int k = 0;
    // Fixes the index of each member: ALPHA is 0, BETA 1, PHI 2, PSI 3 and ATOM 4. Api::types is
    // copied from this array and promises the same order.
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) S.types[k++] = morvane::keep(ptype.attr(n));
    m.attr("PositionType") = ptype;

    nb::object object_type = nb::borrow((PyObject *)&PyBaseObject_Type);
    nb::object int_type = nb::borrow((PyObject *)&PyLong_Type);
    const char *PO = "Position";
    nb::dict ns;
    ns["is_leaf"] = documented_method(PO, "is_leaf",
        "Whether the position is a leaf (of type ATOM).", [](nb::handle self) {
        return is_atom_type(getattr(self.ptr(), S.names.pos_type).ptr());
    }, "self"_a);
    ns["to_string"] = documented_method(PO, "to_string",
        "The formula (_bot for falsum), then ^, the polarity, : and the prefix word: p^0:c0.c1.", &position_to_string, "self"_a);
    // Looks `to_string` up on the object, so a subclass that overrides it changes str() as well.
    ns["__str__"] = native_method(PO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    // Without .none(), nanobind would refuse None before the call, and comparing a position with
    // None would not reach position_eq.
    ns["__eq__"] = native_method(PO, "__eq__", &position_eq, "self"_a, nb::arg("other").none());
    // The first five fields are required; `parent`, `children` and `symbol` default to None, ()
    // and None. Fields with defaults have to follow those without, as in any dataclass. The empty
    // tuple can be shared between instances because it is immutable.
    nb::object position = records::make_dataclass(
        kModuleName, PO, "A node of the polarised formula tree: formula, polarity, type and prefix word.",
        {{"id", int_type}, {"formula", m.attr("Formula")}, {"polarity", int_type}, {"pos_type", ptype},
         {"prefix", m.attr("Prefix")}, {"parent", object_type, nb::none()}, {"children", nb::borrow((PyObject *)&PyTuple_Type), nb::tuple()},
         {"symbol", object_type, nb::none()}},
        ns);
    S.position_cls = morvane::keep(position);
    // Repeats the field names of the dataclass in the same order; a field added, renamed or moved
    // above needs the same change here.
    S.position.init(position, {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"});
    m.attr("Position") = position;

    const char *FT = "FormulaTree";
    // A fresh dictionary, so that the methods of Position do not end up in FormulaTree.
    ns = nb::dict();
    ns["__init__"] = documented_method(FT, "__init__",
        "Builds the tree of `target` (polarity 0) and `premises` (a list or None, polarity 1), both normalised, at `multiplicity` (values below 1 count as 1).  MemoryError when the tree would not fit.", &tree_init, "self"_a, nb::arg("target").none(),
                            nb::arg("premises").none() = nb::none(), nb::arg("multiplicity").none() = 1);
    ns["_next_id"] = native_method(FT, "_next_id", &tree_next_id, "self"_a);
    // Shares new_symbol with `_next_variable`; the counter name and the flag tell the two apart,
    // so constants and variables are numbered by separate counters.
    ns["_next_constant"] = native_method(FT, "_next_constant", [](nb::handle self) {
        return new_symbol(self, S.names.const_counter, false);
    }, "self"_a);
    ns["_next_variable"] = native_method(FT, "_next_variable", [](nb::handle self) {
        return new_symbol(self, S.names.var_counter, true);
    }, "self"_a);
    ns["_add_tree_symbol"] = native_method(FT, "_add_tree_symbol", &tree_add_tree_symbol, "self"_a, nb::arg("sym").none());
    ns["_add_order_edge"] = native_method(FT, "_add_order_edge", &tree_add_order_edge, "self"_a, nb::arg("parent").none(),
                                   nb::arg("child").none());
    ns["_decompose"] = native_method(FT, "_decompose", &tree_decompose, "self"_a, nb::arg("f").none(),
                              nb::arg("polarity").none(), nb::arg("prefix").none(), nb::arg("parent").none());
    ns["get_paths"] = documented_method(FT, "get_paths",
        "Every path of the tree, in order: a new list of lists of leaf positions, from the root down.  MemoryError when the paths would not fit.", &tree_get_paths, "self"_a);
    PyObject *protocol_names[kProtocol] = {S.names.next_id,        S.names.next_constant, S.names.next_variable,
                                           S.names.add_tree_symbol, S.names.add_order_edge, S.names.decompose,
                                           S.names.get_paths,       S.names.init};
    // Records the module's own function for each of the eight protocol methods, taken from `ns`
    // itself, as the reference for telling whether a method has since been replaced. Each name
    // must already be a key of `ns`, or the lookup raises KeyError and the import fails.
    for (int i = 0; i < kProtocol; ++i) {
        S.protocol_names[i] = protocol_names[i];
        S.protocol[i] = morvane::keep(ns[nb::handle(protocol_names[i])]);
    }
    nb::object tree = records::make_class(kModuleName, FT,
                                          "The polarised formula tree of a goal and its premises at a multiplicity.",
                                          nb::tuple(), ns);
    S.tree_cls = morvane::keep(tree);
    m.attr("FormulaTree") = tree;

    const char *CO = "Connection";
    ns = nb::dict();
    ns["to_string"] = documented_method(CO, "to_string",
        "{positive <-> negative}, with the two positions' texts.", [](nb::handle self) {
        nb::object p = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.positive).ptr(), S.names.to_string));
        nb::object n = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.negative).ptr(), S.names.to_string));
        // Joined with an empty separator: texts A and B give {A <-> B}. PyUnicode_Join accepts
        // only strings, so a replaced `to_string` returning anything else ends in TypeError.
        nb::object parts = nb::make_tuple("{", p, " <-> ", n, "}");
        return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
    }, "self"_a);
    ns["__str__"] = native_method(CO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    // Used for Connection alone: its two fields cannot be reassigned after construction, whereas
    // Position was made with the default options.
    records::DataclassOptions frozen;
    frozen.frozen = true;
    nb::object connection = records::make_dataclass(
        kModuleName, CO, "Two leaves with equal formulas and opposite polarities: the positive, then the negative.",
        {{"positive", position}, {"negative", position}}, ns, frozen);
    m.attr("Connection") = connection;

    // Fills the slots left null in the static table. This has to finish before export_api, because
    // importers read the classes straight from the table. The position and tree classes reuse the
    // references S already keeps.
    api.position_type_cls = morvane::keep(ptype);
    api.position_cls = S.position_cls;
    api.tree_cls = S.tree_cls;
    api.connection_cls = morvane::keep(connection);
    for (int i = 0; i < 5; ++i) api.types[i] = S.types[i];
    check(morvane::export_api(m.ptr(), mx::kCapsule, &api));

    // Limits a star import to the four classes defined here; imported helpers such as `to_string`
    // and `Formula` stay reachable as attributes.
    nb::list all;
    for (const char *n : {"PositionType", "Position", "FormulaTree", "Connection"}) all.append(n);
    m.attr("__all__") = all;
}
