/*
 * Substitutes a mapping into terms and formulas, renaming a bound variable that would capture a
 * variable of an inserted term. A node is normally offered to a native walk over its whole subtree
 * first; if that gives up, the handlers work step by step, and a counter in S keeps the levels
 * below from trying the walk again. The steps share the transformer's mapping and scope set, which
 * a quantifier changes before its body is visited and restores afterwards, also on failure. C++
 * callers enter through transform, Python callers through the class's methods.
 */
#include "bindings/core/substitutions/transformer.hpp"

#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/walk.hpp"
#include "kit/args.hpp"
#include "kit/containers.hpp"
#include "kit/growth.hpp"
#include "kit/guard.hpp"
#include "core/substitutions/options.hpp"

namespace morvane::substitutions {

using visitor::call_visit;

namespace {

// While alive, handlers work step by step (see State::step_by_step).
struct StepByStep {
    // A counter, not a flag, because guards nest: a renaming inside a step-by-step visit runs
    // transform, whose own walk may give up too and take the count from 1 to 2. Leaving it brings
    // back 1, so the outer visit still works step by step.
    StepByStep() { ++S.step_by_step; }
    ~StepByStep() { --S.step_by_step; }
};

// The native walk for `node` when `self` is a plain instance of the class
// as defined, holding an exact dict and set; kGiveUp otherwise.
PyObject *try_native(PyObject *self, PyObject *node, bool *tried) {
    if (S.step_by_step || !S.gate.plain_instance(self)) return kGiveUp;
    int same = class_as_defined();
    if (same <= 0) return same < 0 ? nullptr : kGiveUp;
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    Ref scope(mapping ? PyObject_GetAttr(self, S.names.scope_bound_vars) : nullptr);
    // An attribute that cannot be read is no error yet. The steps that need it read it again and
    // raise then, and a handler that does not need it still works.
    if (!scope) {
        PyErr_Clear();
        return kGiveUp;
    }
    if (!PyDict_CheckExact(mapping.get()) || !PySet_CheckExact(scope.get())) return kGiveUp;
    *tried = true;
    // tried is set before the call, so the caller can tell a walk that gave up from one that was
    // not started.
    return native_substitute(node, mapping.get(), scope.get());
}

// A handler that offers its node to the native walk first.  Once the walk
// has given up on a subtree, the handlers below work step by step.
template <PyObject *(*Steps)(PyObject *, PyObject *)>
PyObject *handler(PyObject *self, PyObject *node) {
    bool tried = false;
    PyObject *done = try_native(self, node, &tried);
    if (done != kGiveUp) return done;
    // The steps recurse on the C stack with the depth of the tree, hence the check before they
    // start.
    if (!check_stack()) return nullptr;
    // If no walk was started, as for an instance the gate does not accept, the counter is left
    // alone, and another transformer that runs below may still use the walk.
    if (!tried) return Steps(self, node);
    StepByStep steps;
    return Steps(self, node);
}

}  // namespace

// Makes the same offer for a whole visit. kGiveUp goes back to the caller only if no walk was
// started; after one that gave up, the dispatch runs here with the counter raised. Otherwise the
// handlers below would offer their subtrees again, and a chain of n nodes could be walked n times.
PyObject *visit_walk(PyObject *self, PyObject *node) {
    bool tried = false;
    PyObject *done = try_native(self, node, &tried);
    if (done != kGiveUp || !tried) return done;
    StepByStep steps;
    return S.dispatch(self, node);
}

namespace {

// mapping[key] when key is in mapping; NULL without an exception when not.
PyObject *lookup(PyObject *mapping, PyObject *key) {
    // The dict call gives a borrowed reference, or NULL both for a missing key and for a failing
    // hash or comparison. Callers therefore test PyErr_Occurred after a NULL.
    if (PyDict_CheckExact(mapping)) return Py_XNewRef(PyDict_GetItemWithError(mapping, key));
    int has = PySequence_Contains(mapping, key);
    if (has <= 0) return nullptr;
    return PyObject_GetItem(mapping, key);
}

PyObject *variable_steps(PyObject *self, PyObject *node) {
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    if (!mapping) return nullptr;
    // The value found is not visited again, which makes the substitution simultaneous: with {x: y,
    // y: c}, x becomes y and not c.
    PyObject *value = lookup(mapping.get(), node);
    if (value || PyErr_Occurred()) return value;
    return Py_NewRef(node);
}

PyObject *visit_constant(PyObject *, PyObject *node) { return Py_NewRef(node); }

template <int K>
PyObject *application_steps(PyObject *self, PyObject *node) {
    Ref args(field(node, K, K == ast::FUNCTION_APP ? ast::FUNC_ARGS : ast::PRED_ARGS, S.names.args));
    if (!args) return nullptr;
    Ref results(visitor::visit_each(self, args.get()));
    if (!results) return nullptr;
    return ast::rebuild_application(S.ast, node, K, results.get());
}

PyObject *equality_steps(PyObject *self, PyObject *node) {
    Ref left(field(node, ast::EQUALITY, ast::LEFT, S.names.left));
    Ref l(left ? call_visit(self, left.get()) : nullptr);
    Ref right(l ? field(node, ast::EQUALITY, ast::RIGHT, S.names.right) : nullptr);
    Ref r(right ? call_visit(self, right.get()) : nullptr);
    if (!r) return nullptr;
    if (S.assertions) {
        int ok = is_term(l.get());
        if (ok > 0) ok = is_term(r.get());
        if (!assert_kind(ok)) return nullptr;
    }
    return S.ast->new_binary(ast::EQUALITY, l.get(), r.get());
}

// self._handle_quantifier(node.variable, node.body, Forall / Exists)
template <int K>
PyObject *quantifier_steps(PyObject *self, PyObject *node) {
    Ref variable(field(node, K, ast::QVAR, S.names.variable));
    Ref body(variable ? field(node, K, ast::BODY, S.names.body) : nullptr);
    if (!body) return nullptr;
    // The method is looked up on self, so a subclass's override is used. The count of 4 includes
    // self, and the flag allows the callee to change args[0] for a time.
    PyObject *args[4] = {self, variable.get(), body.get(), reinterpret_cast<PyObject *>(S.ast->classes[K])};
    return PyObject_VectorcallMethod(S.names.handle_quantifier, args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr);
}

// ------------------------------------------------------------ quantifiers

// `set(o)` when `o` is not a set already (`|` then works as for sets).
PyObject *union_of(std::initializer_list<PyObject *> parts, Ticker *ticker) {
    Ref acc(PySet_New(nullptr));
    for (PyObject *p : parts) {
        if (!acc) return nullptr;
        acc.reset(ticker ? containers::set_merge(acc.get(), p, *ticker) : PyNumber_InPlaceOr(acc.get(), p));
    }
    return acc.release();
}

// The loops of the renaming over sets as large as the body count on it.
Ticker set_ticker;

// A handler that renames keeps the renamed body while it visits it, and the
// quantifiers inside rename bodies of their own: the renamed bodies of all
// levels in progress count against the memory left.  `renamed_nodes` is
// what the last renaming made (its native walk's count).
Held held_renamings{"the step-by-step renaming of this substitution", options::kBytesPerResultNode};
std::size_t renamed_nodes = 0;

// What _handle_quantifier changed on the transformer, undone on the way out.
struct QuantifierScope {
    PyObject *mapping, *scope, *bound;
    Ref old_value, target;
    bool added = false;
    std::size_t held = 0;  // renamed nodes counted in `held_renamings`

    // Removes the scope entry this quantifier added; false on error.
    bool leave_scope() {
        // added is cleared before the removal, so the destructor does not repeat one that failed.
        if (!added) return true;
        added = false;
        if (PySet_Check(scope)) return PySet_Discard(scope, target.get()) >= 0;
        Ref r(PyObject_CallMethodOneArg(scope, S.names.discard, target.get()));
        return bool(r);
    }
    // Puts the entry taken out back (standing last); false on error.
    bool put_back() {
        if (!old_value) return true;
        Ref old = std::move(old_value);
        return PyObject_SetItem(mapping, bound, old.get()) >= 0;
    }
    ~QuantifierScope() {
        held_renamings.release(held);
        if (!added && !old_value) return;
        // The pending exception is set aside while the undoing calls run. An error of their own is
        // dropped, so the caller sees the first one.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (!leave_scope()) PyErr_Clear();
        if (!put_back()) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
};

PyObject *handle_quantifier(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[3] = {};
    if (!bind_args("_handle_quantifier", args, nargs, kwnames, {"bound_var", "body", "constructor"}, 3, a))
        return nullptr;
    PyObject *bound = a[0], *constructor = a[2];
    Ref body = Ref::borrow(a[1]);
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    if (!mapping) return nullptr;

    QuantifierScope q{mapping.get(), nullptr, bound};
    // Occurrences of bound in the body are not free, so its entry must not apply there: with {x:
    // c}, a body P(x) under a quantifier over x stays P(x).
    q.old_value.reset(lookup(mapping.get(), bound));
    if (q.old_value) {
        if (PyObject_DelItem(mapping.get(), bound) < 0) {
            // The entry is still in the mapping, so the destructor must not write it again.
            q.old_value.reset();
            return nullptr;
        }
    } else if (PyErr_Occurred()) {
        return nullptr;
    }

    // Only entries whose variable is free in the body can insert anything. For body P(x), bound y
    // and {x: f(y), z: y}, body_fv is {x} and replacement_fv becomes {y}, which contains bound, so
    // y is renamed. With {x: c, z: y} for a constant c it stays empty and y keeps its name.
    Ref body_fv(S.ast->free_variables(body.get()));
    Ref replacement_fv(body_fv ? PySet_New(nullptr) : nullptr);
    if (!replacement_fv) return nullptr;
    {
        Ref it(PyObject_GetIter(body_fv.get()));
        if (!it) return nullptr;
        while (Ref v{PyIter_Next(it.get())}) {
            if (!set_ticker.tick()) return nullptr;
            Ref value(lookup(mapping.get(), v.get()));
            if (!value) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            Ref fv(S.ast->free_variables(value.get()));
            if (!fv) return nullptr;
            Ref merged(PyNumber_InPlaceOr(replacement_fv.get(), fv.get()));
            if (!merged) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    int capture = PySet_Contains(replacement_fv.get(), bound);
    if (capture < 0) return nullptr;

    Ref scope(PyObject_GetAttr(self, S.names.scope_bound_vars));
    if (!scope) return nullptr;
    if (capture) {
        Ref forbidden(forbidden_set(body_fv.get(), replacement_fv.get(), body.get(), scope.get(), mapping.get()));
        if (!forbidden) return nullptr;
        PyObject *fargs[3] = {self, bound, forbidden.get()};
        q.target.reset(PyObject_VectorcallMethod(S.names.generate_fresh_variable, fargs,
                                                 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_fresh));
        if (!q.target) return nullptr;
        PyObject *rargs[4] = {self, body.get(), bound, q.target.get()};
        // The count comes back through this variable because the method's result is the formula
        // alone. It is zeroed first, as a subclass's own method may not set it and an older count
        // would be held instead.
        renamed_nodes = 0;
        body.reset(PyObject_VectorcallMethod(S.names.rename_bound_variable, rargs,
                                             4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (!body) return nullptr;
        if (!held_renamings.hold(renamed_nodes)) return nullptr;
        q.held = renamed_nodes;
    } else {
        q.target = Ref::borrow(bound);
    }
    q.scope = scope.get();
    // An enclosing quantifier over the same variable may have entered it already. Then added stays
    // false, and leaving the inner quantifier keeps the outer one's entry.
    int present = PySequence_Contains(scope.get(), q.target.get());
    if (present < 0) return nullptr;
    if (!present) {
        if (PySet_Check(scope.get())) {
            if (PySet_Add(scope.get(), q.target.get()) < 0) return nullptr;
        } else {
            Ref r(PyObject_CallMethodOneArg(scope.get(), S.names.add, q.target.get()));
            if (!r) return nullptr;
        }
        q.added = true;
    }
    // The sets of this level go before the levels below make theirs.
    body_fv.reset();
    replacement_fv.reset();
    Ref result_body(call_visit(self, body.get()));
    // On failure the scope's destructor undoes this step, the error set
    // aside meanwhile.
    if (!result_body || !q.leave_scope()) return nullptr;
    if (S.assertions && !assert_kind(is_formula(result_body.get()))) return nullptr;
    // Done before the constructor runs, so code called from there finds the entry in the mapping
    // again, though now last: {x: a, y: b} has become {y: b, x: a} after a quantifier over x.
    if (!q.put_back()) return nullptr;
    PyObject *cargs[2] = {q.target.get(), result_body.get()};
    return PyObject_Vectorcall(constructor, cargs, 2, nullptr);
}

PyObject *generate_fresh_variable(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[2] = {};
    if (!bind_args("_generate_fresh_variable", args, nargs, kwnames, {"base_var", "forbidden"}, 2, a))
        return nullptr;
    if (!check_exact(a[1], &PySet_Type, "forbidden", "set")) return nullptr;
    return fresh_variable(a[0], a[1]);
}

PyObject *rename_bound_variable(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[3] = {};
    if (!bind_args("_rename_bound_variable", args, nargs, kwnames, {"formula", "old_var", "new_var"}, 3, a))
        return nullptr;
    // In the step-by-step path, an inner quantifier that binds old_var again takes this entry out,
    // so its occurrences stay. When handle_quantifier asks for the renaming, the forbidden set
    // behind new_var includes the body's bound variables, which keeps inner quantifiers from
    // capturing it.
    Ref mapping(PyDict_New());
    if (!mapping || PyDict_SetItem(mapping.get(), a[1], a[2]) < 0) return nullptr;
    // A new transformer of its own: the native walk may serve it even while
    // the transformer that renames works step by step.
    std::size_t made = 0;
    Ref result(transform(a[0], mapping.get(), true, &made));
    renamed_nodes = made;
    if (!result) return nullptr;
    if (S.assertions && !assert_kind(is_formula(result.get()))) return nullptr;
    return result.release();
}

PyObject *init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *mapping = nullptr;
    if (!bind_args("SubstitutionTransformer", args, nargs, kwnames, {"mapping"}, 1, &mapping)) return nullptr;
    if (!check_dict(mapping, "mapping")) return nullptr;
    // super().__init__()
    Ref sup(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PySuper_Type), S.transformer, self, nullptr));
    // sup starts from S.transformer, not from type(self): for a subclass instance, type(self)
    // would find this __init__ again and recurse without end.
    Ref base_init(sup ? PyObject_GetAttr(sup.get(), S.names.init) : nullptr);
    Ref done(base_init ? PyObject_CallNoArgs(base_init.get()) : nullptr);
    if (!done) return nullptr;
    Ref scope(PySet_New(nullptr));
    // The caller's dict is stored, not a copy, so visiting a quantifier changes it for a time and
    // may leave its entries in another order.
    if (!scope || PyObject_SetAttr(self, S.names.mapping, mapping) < 0 ||
        PyObject_SetAttr(self, S.names.scope_bound_vars, scope.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

// The second field takes functions of self and one node, the third those that bind their own
// arguments, and the empty entry ends the table. Handlers not listed here come from the base
// class.
const visitor::MethodSpec kTransformerMethods[] = {
    {"__init__", nullptr, init,
     "A transformer that applies `mapping` (a dict from Variable to term, the caller's own object) to the "
     "trees it visits; its scope set starts empty.\n\nRaises TypeError when `mapping` is not exactly a "
     "dict.",
     false, nullptr, "($self, mapping)"},
    {"visit_variable", handler<variable_steps>, nullptr,
     "The term `mapping` holds for the variable (the same object), else the variable itself."},
    {"visit_constant", visit_constant, nullptr, "The constant itself."},
    {"visit_function_app", handler<application_steps<ast::FUNCTION_APP>>, nullptr,
     "A new FunctionApp over the substituted arguments, with the node's symbol, arity and return sort."},
    {"visit_predicate_app", handler<application_steps<ast::PREDICATE_APP>>, nullptr,
     "A new PredicateApp over the substituted arguments, with the node's symbol and arity."},
    {"visit_equality", handler<equality_steps>, nullptr,
     "A new Equality between the substituted sides.\n\nRaises AssertionError (with assertions enabled) "
     "when a side does not come back as a Term."},
    {"visit_forall", handler<quantifier_steps<ast::FORALL>>, nullptr,
     "A new Forall: _handle_quantifier(node.variable, node.body, Forall)."},
    {"visit_exists", handler<quantifier_steps<ast::EXISTS>>, nullptr,
     "A new Exists: _handle_quantifier(node.variable, node.body, Exists)."},
    {"_handle_quantifier", nullptr, handle_quantifier,
     "constructor(variable, body substituted) for a quantifier over `bound_var`: the entry of `bound_var` "
     "is left out of `mapping` while `body` is visited (and put back, last, afterwards), and the bound "
     "variable is first renamed to a fresh one when a replacement would be captured.",
     false, nullptr, "($self, bound_var, body, constructor)"},
    {"_generate_fresh_variable", nullptr, generate_fresh_variable,
     "A variable of `base_var`'s sort and kind whose id is the first from base_var's upward that no member "
     "of `forbidden` (exactly a set) has.\n\nRaises TypeError when `forbidden` is not exactly a set.",
     false, nullptr, "($self, base_var, forbidden)"},
    {"_rename_bound_variable", nullptr, rename_bound_variable,
     "`formula` with the free occurrences of `old_var` replaced by `new_var`.",
     false, nullptr, "($self, formula, old_var, new_var)"},
    {},
};

// The new variable must avoid the free variables of the body and of the replacements, which it
// would capture; the body's bound variables, whose quantifiers would capture it; the enclosing
// scope; and the mapping's keys, since the renamed body is visited next and a key would be
// replaced there.
PyObject *forbidden_set(PyObject *body_fv, PyObject *replacement_fv, PyObject *body, PyObject *scope,
                        PyObject *mapping, Ticker *ticker) {
    Ref bound(S.ast->bound_variables(body));
    if (!bound) return nullptr;
    Ref keys(PyDict_CheckExact(mapping) ? PyDict_Keys(mapping) : PyMapping_Keys(mapping));
    Ref key_set(keys ? PySet_New(keys.get()) : nullptr);
    if (!key_set) return nullptr;
    return union_of({body_fv, replacement_fv, bound.get(), scope, key_set.get()}, ticker);
}

PyObject *fresh_variable(PyObject *base, PyObject *forbidden) {
    Ref ids(PySet_New(nullptr));
    Ref it(ids ? PyObject_GetIter(forbidden) : nullptr);
    if (!it) return nullptr;
    while (Ref v{PyIter_Next(it.get())}) {
        // Ids alone are compared, so a variable of another sort or kind also blocks its id.
        Ref id(field(v.get(), ast::VARIABLE, ast::VAR_ID, S.names.id));
        if (!id || PySet_Add(ids.get(), id.get()) < 0 || !set_ticker.tick()) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Ref id(field(base, ast::VARIABLE, ast::VAR_ID, S.names.id));
    Ref one(id ? PyLong_FromLong(1) : nullptr);
    if (!one) return nullptr;
    // Starts at base's own id: with base 2 and taken ids {1, 2, 3, 5} it tries 2 and 3 and stops
    // at 4. The set is finite and Python integers do not overflow, so integer ids reach a free
    // one.
    for (;;) {
        int taken = PySet_Contains(ids.get(), id.get());
        if (taken < 0) return nullptr;
        if (!taken) break;
        id.reset(PyNumber_Add(id.get(), one.get()));
        if (!id) return nullptr;
    }
    Ref sort(field(base, ast::VARIABLE, ast::SORT, S.names.sort));
    Ref kind(sort ? field(base, ast::VARIABLE, ast::VAR_KIND, S.names.kind) : nullptr);
    if (!kind) return nullptr;
    return S.ast->new_variable(id.get(), kind.get(), sort.get());
}

namespace {

PyObject *visit_with_new_transformer(PyObject *node, PyObject *mapping) {
    Ref t(PyObject_CallOneArg(S.transformer, mapping));
    return t ? call_visit(t.get(), node) : nullptr;
}

}  // namespace

// Starts with no enclosing scope and uses the native walk if the class is as defined, else a new
// transformer. While handlers work step by step, the walk is tried only with own_walk, as a
// renaming asks for. made stays 0 unless the walk sets it.
PyObject *transform(PyObject *node, PyObject *mapping, bool own_walk, std::size_t *made) {
    if (made) *made = 0;
    int same = S.step_by_step && !own_walk ? 0 : class_as_defined();
    if (same <= 0) return same < 0 ? nullptr : visit_with_new_transformer(node, mapping);
    PyObject *done = native_substitute(node, mapping, nullptr, made);
    if (done != kGiveUp) return done;
    StepByStep steps;
    return visit_with_new_transformer(node, mapping);
}

}  // namespace morvane::substitutions
