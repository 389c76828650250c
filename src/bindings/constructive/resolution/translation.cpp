#include "bindings/constructive/resolution/translation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bindings/constructive/resolution/clausify.hpp"
#include "kit/memory.hpp"
#include "kit/memory_error.hpp"
#include "kit/walk.hpp"

namespace morvane::resolution_module {

namespace {

nb::object node(PyObject *made) { return check(made); }

nb::object new_var(PyObject *id, PyObject *sort) { return node(S.ast->new_variable(id, S.ast->kind_individual, sort)); }
nb::object new_atom(PyObject *pred, PyObject *arity, std::initializer_list<PyObject *> args) {
    nb::object t = check(PyTuple_New(Py_ssize_t(args.size())));
    Py_ssize_t i = 0;
    for (PyObject *a : args) PyTuple_SET_ITEM(t.ptr(), i++, Py_NewRef(a));
    return node(S.ast->new_predicate_app(pred, arity, t.ptr()));
}
nb::object new_binary(int kind, PyObject *l, PyObject *r) { return node(S.ast->new_binary(kind, l, r)); }
nb::object new_forall(PyObject *v, PyObject *body) { return node(S.ast->new_quantifier(ast::FORALL, v, body)); }
nb::object accessibility(PyObject *s, PyObject *t) { return new_atom(S.names.R, S.two, {s, t}); }

// A fresh world variable: the counter's first element as its id, then the
// counter advanced in place.
nb::object draw_world(PyObject *counter, PyObject *sort) {
    PyObject *first = PyList_GetItem(counter, 0);
    if (!first) throw nb::python_error();
    nb::object id = nb::borrow(first);
    nb::object y = new_var(id.ptr(), sort);
    nb::object next = check(PyNumber_Add(id.ptr(), S.one));
    check(PyList_SetItem(counter, 0, next.release().ptr()) == 0);
    return y;
}

// The number of objects the translation of `formula` makes (nodes and the
// argument tuples of atoms), with the module's own normalisation: every
// equivalence translates both sides twice, so a chain of them doubles the
// result at each level.  A subformula that occurs at several places of a
// shared formula is counted once and its count reused.  False with an
// exception set.
bool translation_size(PyObject *formula, double &out) {
    struct Policy {
        int enter(PyObject *node, int, double &leaf) {
            if (is_falsum(node) || is_verum(node)) return leaf = 0, morvane::walk::kLeaf;
            int kind = ast::kind_of(S.ast, node);
            if (kind == ast::PREDICATE_APP) return leaf = 2, morvane::walk::kLeaf;
            if (kind < ast::NOT || kind > ast::IFF) return leaf = 0, morvane::walk::kLeaf;
            return kind;
        }
        bool kids(PyObject *node, int kind, morvane::walk::Kids &k) {
            return morvane::walk::kids_of(node, kind, morvane::walk::Order::FREE, nullptr, k);
        }
        int child_ctx(int, Py_ssize_t) { return 0; }
        double start(int) { return 0; }
        bool combine(double &acc, const double &child) { return acc += child, true; }
        bool finish(int kind, double &acc) {
            // A world variable, its accessibility atom and tuple, the
            // quantifier and the implication (and the guard's conjunction);
            // an equivalence is the conjunction of two implications.
            if (kind == ast::NOT || kind == ast::IMPLIES) acc += 6;
            else if (kind == ast::IFF) acc = 2 * acc + 13;
            else acc += 1;
            return true;
        }
    } policy;
    return morvane::walk::fold(formula, policy, out);
}

[[noreturn]] void translation_does_not_fit(double objects) {
    char what[96];
    if (objects > 0 && std::isfinite(objects))
        std::snprintf(what, sizeof what, "the translation of this formula (%.0f nodes)", objects);
    else std::snprintf(what, sizeof what, "the translation of this formula");
    morvane::raise_does_not_fit(what);
    throw nb::python_error();
}

// translate_ipc_to_fol with an explicit stack: a frame translates one
// formula at one world; its children's results come back on `results`.
nb::object translate(PyObject *formula, PyObject *world, PyObject *counter) try {
    // A translation far larger than memory is refused before it starts; one
    // whose size the module cannot tell (the normalisation was replaced)
    // is watched as it grows.
    nb::object normalize = loaded(S.names.normalize_formula);
    if (normalize.ptr() == S.orig_normalize) {
        double objects;
        check(translation_size(formula, objects));
        if (!morvane::memory_fits(objects * options::kTranslatedBytes)) translation_does_not_fit(objects);
    }
    std::uint64_t made = 0, next_look = options::kTranslationLook;
    enum Stage : std::uint8_t { START, SECOND, DONE, FORWARD };
    struct Frame {
        nb::object f, w, y, r, left;
        int kind = -1;
        Stage stage = START;
    };
    nb::object sort = loaded(S.names.Ind);
    std::vector<Frame> stack;
    std::vector<nb::object> results;
    morvane::Ticker ticker(options::kTickItems);
    stack.push_back(Frame{nb::borrow(formula), nb::borrow(world)});
    auto child = [&](nb::object f, nb::object w) { stack.push_back(Frame{std::move(f), std::move(w)}); };
    while (!stack.empty()) {
        check(ticker.tick());
        if (++made > next_look) {
            // The translation may double again before the next look.
            next_look = 2 * made;
            if (!morvane::memory_fits(double(made) * options::kTranslatedBytes)) translation_does_not_fit(0);
        }
        Frame &fr = stack.back();
        if (fr.stage == START) {
            PyObject *f = fr.f.ptr();
            int kind = ast::kind_of(S.ast, f);
            nb::object out;
            if (is_falsum(f)) out = nb::borrow(S.falsum);
            else if (is_verum(f)) out = nb::borrow(S.verum);
            else if (kind == ast::PREDICATE_APP) out = new_atom(ast::as_node(f)->f[ast::PRED_SYM], S.one, {fr.w.ptr()});
            else if (kind < ast::NOT || kind > ast::IFF) out = fr.f;
            if (out.is_valid()) {
                stack.pop_back();
                results.push_back(std::move(out));
                continue;
            }
            fr.kind = kind;
            ast::Node *n = ast::as_node(f);
            switch (kind) {
                case ast::NOT: {
                    fr.y = draw_world(counter, sort.ptr());
                    fr.r = accessibility(fr.w.ptr(), fr.y.ptr());
                    fr.stage = DONE;
                    nb::object operand = nb::borrow(n->f[ast::OPERAND]), y = fr.y;
                    child(operand, y);
                    break;
                }
                case ast::AND:
                case ast::OR: {
                    fr.stage = SECOND;
                    nb::object left = nb::borrow(n->f[ast::LEFT]), w = fr.w;
                    child(left, w);
                    break;
                }
                case ast::IMPLIES: {
                    fr.y = draw_world(counter, sort.ptr());
                    fr.r = accessibility(fr.w.ptr(), fr.y.ptr());
                    fr.stage = SECOND;
                    nb::object left = nb::borrow(n->f[ast::LEFT]), y = fr.y;
                    child(left, y);
                    break;
                }
                default: {  // Iff: the normalised conjunction of the two implications
                    fr.stage = FORWARD;
                    nb::object normal = call1(loaded(S.names.normalize_formula), f), w = fr.w;
                    child(normal, w);
                    break;
                }
            }
            continue;
        }
        if (fr.stage == SECOND) {
            fr.left = std::move(results.back());
            results.pop_back();
            fr.stage = DONE;
            ast::Node *n = ast::as_node(fr.f.ptr());
            nb::object right = nb::borrow(n->f[ast::RIGHT]), w = fr.kind == ast::IMPLIES ? fr.y : fr.w;
            child(right, w);
            continue;
        }
        nb::object last = std::move(results.back());
        results.pop_back();
        nb::object out;
        if (fr.stage == FORWARD) {
            out = last;
        } else if (fr.kind == ast::NOT) {
            nb::object neg = node(S.ast->new_not(last.ptr()));
            out = new_forall(fr.y.ptr(), new_binary(ast::IMPLIES, fr.r.ptr(), neg.ptr()).ptr());
        } else if (fr.kind == ast::IMPLIES) {
            nb::object guard = new_binary(ast::AND, fr.r.ptr(), fr.left.ptr());
            out = new_forall(fr.y.ptr(), new_binary(ast::IMPLIES, guard.ptr(), last.ptr()).ptr());
        } else {
            out = new_binary(fr.kind, fr.left.ptr(), last.ptr());
        }
        stack.pop_back();
        results.push_back(std::move(out));
    }
    return results.back();
} catch (nb::python_error &e) {
    // Objects bigger than the watch reckons (a debug build of the
    // interpreter, say) can run out before its next look: the interpreter's
    // bare MemoryError then names the translation too, once what was made
    // of it is freed.
    if (!e.matches(PyExc_MemoryError)) throw;
    e.restore();
    morvane::name_memory_error("the translation of this formula");
    throw nb::python_error();
}

// The items of `values` in a new list, ticking.
nb::object list_of(nb::handle values) {
    nb::object out = check(PyList_New(0));
    nb::object it = check(PyObject_GetIter(values.ptr()));
    while (PyObject *item = PyIter_Next(it.ptr())) {
        nb::object held = nb::steal(item);
        tick();
        check(PyList_Append(out.ptr(), item) == 0);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// set(values), as the set's constructor makes it: an iterable other than a
// set or dict is read item by item, ticking.
nb::object set_of(nb::handle values) {
    if (PyAnySet_Check(values.ptr()) || PyDict_CheckExact(values.ptr())) return check(PySet_New(values.ptr()));
    nb::object out = check(PySet_New(nullptr));
    nb::object it = check(PyObject_GetIter(values.ptr()));
    while (PyObject *item = PyIter_Next(it.ptr())) {
        nb::object held = nb::steal(item);
        tick();
        check(PySet_Add(out.ptr(), item) == 0);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// The ordering of two values of one exact type whose comparison is a
// total order and runs no Python code: str or int.  NULL for a list of
// anything else.
using Less = bool (*)(PyObject *, PyObject *);
Less total_order_of(PyObject *list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0) return nullptr;
    PyTypeObject *type = Py_TYPE(PyList_GET_ITEM(list, 0));
    if (type != &PyUnicode_Type && type != &PyLong_Type) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        tick();
        if (Py_TYPE(PyList_GET_ITEM(list, i)) != type) return nullptr;
    }
    if (type == &PyUnicode_Type) return [](PyObject *a, PyObject *b) { return PyUnicode_Compare(a, b) < 0; };
    return [](PyObject *a, PyObject *b) { return PyObject_RichCompareBool(a, b, Py_LT) == 1; };
}

// Sorts a list of distinct values that only this call holds, as list.sort
// would, when they are all strs or all ints (the names of propositions),
// with a tick per comparison, so that a million names let other threads
// run and answer Ctrl-C: distinct values in a total order have one sorted
// order, so it is list.sort's.  Returns false, the list untouched, for
// other values, whose comparisons may be partial or raise: they are for
// list.sort itself.
bool sort_distinct(nb::handle list) {
    Less less = total_order_of(list.ptr());
    if (!less) return false;
    // Borrowed from the list, which keeps them alive while other threads
    // run; an interrupt leaves the list as it was.
    PyObject **items = PySequence_Fast_ITEMS(list.ptr());
    std::vector<PyObject *> order(items, items + PyList_GET_SIZE(list.ptr()));
    std::sort(order.begin(), order.end(), [less](PyObject *a, PyObject *b) {
        tick();
        return less(a, b);
    });
    std::copy(order.begin(), order.end(), items);
    return true;
}

// sorted(set(values)) as a new list.  A set or dict is read as it is (its
// members are distinct already), ticking; names other than strs and ints
// are put in order exactly as the set and list.sort would.
nb::object sorted_names(nb::handle values) {
    bool distinct = PyAnySet_CheckExact(values.ptr()) || PyDict_CheckExact(values.ptr());
    nb::object names = list_of(distinct ? values : set_of(values));
    if (sort_distinct(names)) return names;
    if (distinct) names = as_list(check(PySet_New(values.ptr())).ptr());
    check(PyList_Sort(names.ptr()) == 0);
    return names;
}

nb::object root_world() {
    nb::object sort = loaded(S.names.Ind);
    return node(S.ast->new_constant(S.names.w0, sort.ptr()));
}

}  // namespace

nb::object translate_ipc_to_fol(nb::handle formula, nb::handle world_term, nb::handle var_counter) {
    check_type(var_counter.ptr(), &PyList_Type, "var_counter", "list", true);
    nb::object w = world_term.is_none() ? root_world() : nb::borrow(world_term);
    nb::object counter = var_counter.is_none() ? nb::object(check(Py_BuildValue("[i]", 1))) : nb::borrow(var_counter);
    return translate(formula.ptr(), w.ptr(), counter.ptr());
}

nb::object get_frame_axioms(nb::handle atomic_predicates) {
    nb::object sort = loaded(S.names.Ind);
    nb::object x = new_var(new_int(1).ptr(), sort.ptr()), y = new_var(new_int(2).ptr(), sort.ptr()),
               z = new_var(new_int(3).ptr(), sort.ptr());
    nb::object axioms = check(PyList_New(0));
    check(PyList_Append(axioms.ptr(), new_forall(x.ptr(), accessibility(x.ptr(), x.ptr()).ptr()).ptr()) == 0);
    nb::object rxy = accessibility(x.ptr(), y.ptr()), ryz = accessibility(y.ptr(), z.ptr()),
               rxz = accessibility(x.ptr(), z.ptr());
    nb::object chain = new_binary(ast::IMPLIES, new_binary(ast::AND, rxy.ptr(), ryz.ptr()).ptr(), rxz.ptr());
    nb::object trans = new_forall(x.ptr(), new_forall(y.ptr(), new_forall(z.ptr(), chain.ptr()).ptr()).ptr());
    check(PyList_Append(axioms.ptr(), trans.ptr()) == 0);
    nb::object names = sorted_names(atomic_predicates);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
        tick();
        PyObject *p = PyList_GET_ITEM(names.ptr(), i);
        if (equal(p, S.names.R) || equal(p, S.names.bot) || equal(p, S.names.top)) continue;
        nb::object px_ = new_atom(p, S.one, {x.ptr()}), py_ = new_atom(p, S.one, {y.ptr()});
        nb::object body = new_binary(ast::IMPLIES, new_binary(ast::AND, px_.ptr(), rxy.ptr()).ptr(), py_.ptr());
        check(PyList_Append(axioms.ptr(), new_forall(x.ptr(), new_forall(y.ptr(), body.ptr()).ptr()).ptr()) == 0);
    }
    return axioms;
}

namespace {

// Visits the parts of a formula below its connectives (Not, And, Or,
// Implies, Iff), left before right, with an explicit stack; `leaf(o, kind)`
// gets every other value (kind -1 for a value that is no node) and may stop
// the walk by returning false.  Returns false when it was stopped.
template <class Leaf>
bool below_connectives(PyObject *formula, Leaf &&leaf) {
    std::vector<PyObject *> stack{formula};
    morvane::Ticker ticker(options::kTickItems);
    while (!stack.empty()) {
        check(ticker.tick());
        PyObject *f = stack.back();
        stack.pop_back();
        int kind = ast::kind_of(S.ast, f);
        if (kind == ast::NOT) {
            stack.push_back(ast::as_node(f)->f[ast::OPERAND]);
        } else if (kind >= ast::AND && kind <= ast::IFF) {
            stack.push_back(ast::as_node(f)->f[ast::RIGHT]);
            stack.push_back(ast::as_node(f)->f[ast::LEFT]);
        } else if (!leaf(f, kind)) {
            return false;
        }
    }
    return true;
}

}  // namespace

nb::object extract_predicate_names(nb::handle formula) {
    nb::object names = check(PySet_New(nullptr));
    below_connectives(formula.ptr(), [&](PyObject *f, int kind) {
        if (kind != ast::PREDICATE_APP) return true;
        PyObject *pred = ast::as_node(f)->f[ast::PRED_SYM];
        if (!equal(pred, S.names.bot) && !equal(pred, S.names.top)) check(PySet_Add(names.ptr(), pred) == 0);
        return true;
    });
    return names;
}

namespace {

// Whether a formula is built of nullary atoms (falsum and verum among them)
// and connectives only: all that the relational translation reads.
bool is_propositional(PyObject *formula) {
    return below_connectives(formula, [](PyObject *f, int kind) {
        if (kind != ast::PREDICATE_APP) return false;
        ast::Node *n = ast::as_node(f);
        if (!equal(n->f[ast::PRED_ARITY], S.zero)) return false;
        Py_ssize_t args = PyObject_Length(n->f[ast::PRED_ARGS]);
        if (args < 0) throw nb::python_error();
        return args == 0;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// The translation prover

void translation_init(nb::handle self, nb::handle max_steps, nb::handle timeout_sec) {
    nb::object steps = int_value(max_steps.ptr(), "max_steps", 1);
    double timeout = float_arg(timeout_sec.ptr());
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, steps.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.timeout_sec, nb::float_(timeout > 0.1 ? timeout : 0.1).ptr()) == 0);
}

nb::object translation_prove(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyps = check(PyList_AsTuple(normalized_list(premises).ptr()));
    nb::object names = extract_predicate_names(goal);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        check(PyObject_CallMethod(names.ptr(), "update", "O", extract_predicate_names(nb::handle(PyTuple_GET_ITEM(hyps.ptr(), i))).ptr()));
    }
    nb::object sig = check(PyObject_CallNoArgs(loaded(S.names.Signature).ptr()));
    nb::object sort = loaded(S.names.Ind);
    vmethod(sig, S.names.register_predicate, {S.names.R, S.two, nb::make_tuple(sort, sort).ptr()});
    nb::object names_list = as_list(names.ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names_list.ptr()); ++i) {
        tick();
        vmethod(sig, S.names.register_predicate, {PyList_GET_ITEM(names_list.ptr(), i), S.one, nb::make_tuple(sort).ptr()});
    }
    vmethod(sig, S.names.register_constant, {S.names.w0, sort.ptr()});
    nb::object w0 = node(S.ast->new_constant(S.names.w0, sort.ptr()));
    nb::object target_fol = translate(goal.ptr(), w0.ptr(), check(Py_BuildValue("[i]", 1)).ptr());
    nb::object premises_fol = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        nb::object counter = check(Py_BuildValue("[i]", 1));
        check(PyList_Append(premises_fol.ptr(), translate(PyTuple_GET_ITEM(hyps.ptr(), i), w0.ptr(), counter.ptr()).ptr()) == 0);
    }
    if (!sort_distinct(names_list)) check(PyList_Sort(names_list.ptr()) == 0);
    nb::object frame = get_frame_axioms(names_list);
    nb::object engine_premises = check(PySequence_Concat(frame.ptr(), premises_fol.ptr()));
    nb::object config = vcall(loaded(S.names.SolverConfig), {getattr(self.ptr(), S.names.max_steps).ptr(),
                                                              getattr(self.ptr(), S.names.timeout_sec).ptr()},
                              S.kw_config);
    nb::object engine = vcall(loaded(S.names.TheoremProver), {sig.ptr(), config.ptr()}, S.kw_engine);
    // The translation keeps no argument of an atom and leaves quantifiers
    // and equalities as they are: a proof of such a translation proves
    // nothing about the input, so only propositional input goes on.
    if (!is_propositional(goal.ptr())) return nb::none();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        if (!is_propositional(PyTuple_GET_ITEM(hyps.ptr(), i))) return nb::none();
    }
    try {
        nb::object dag = vmethod(engine, S.names.prove,
                                 {target_fol.ptr(), engine_premises.ptr(), getattr(self.ptr(), S.names.max_steps).ptr(),
                                  getattr(self.ptr(), S.names.timeout_sec).ptr()},
                                 S.kw_engine_prove);
        return S.translation_result({Py_True, goal.ptr(), hyps.ptr(), target_fol.ptr(),
                                     check(PySequence_Tuple(engine_premises.ptr())).ptr(),
                                     check(PySequence_Tuple(frame.ptr())).ptr(), dag.ptr()});
    } catch (nb::python_error &e) {
        // Every failure of the engine (and any other error of the ordinary
        // family) means: not proved.  Interrupts and exits go on.
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}
}  // namespace morvane::resolution_module
