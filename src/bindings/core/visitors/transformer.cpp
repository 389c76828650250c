// ASTTransformer (rebuild bottom-up, share what came back unchanged) and the
// light SubstitutionTransformer derived from it.
#include <vector>

#include "bindings/core/visitors/internal.hpp"
#include "kit/args.hpp"

namespace morvane::visitors {

namespace {

using visitor::assert_kind;
using visitor::call_visit;

PyObject *same(PyObject *node) { return Py_NewRef(node); }

PyObject *leaf(PyObject *, PyObject *node) { return same(node); }

template <int K>
PyObject *transform_app(PyObject *self, PyObject *node) {
    constexpr bool func = K == ast::FUNCTION_APP;
    Ref args(field(node, K, func ? ast::FUNC_ARGS : ast::PRED_ARGS, S.names.args));
    if (!args) return nullptr;
    // The arguments as they were when the walk began (a handler may change
    // a list of arguments meanwhile).
    Ref seq(snapshot(args.get(), "args must be iterable"));
    Ref results(seq ? visitor::visit_each(self, seq.get()) : nullptr);
    if (!results) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
    bool changed = false;
    for (Py_ssize_t i = 0; i < n && !changed; ++i)
        changed = PyTuple_GET_ITEM(results.get(), i) != PyTuple_GET_ITEM(seq.get(), i);
    if (!changed) return same(node);

    // Only terms are kept; a dropped result fails the arity check below.
    Ref kept(PyList_New(0));
    if (!kept) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *r = PyTuple_GET_ITEM(results.get(), i);
        int t = is_term(r);
        if (t < 0 || (t && PyList_Append(kept.get(), r) < 0)) return nullptr;
    }
    Ref new_args(PyList_AsTuple(kept.get()));
    if (!new_args) return nullptr;
    return ast::rebuild_application(S.api, node, K, new_args.get());
}

template <int K>
PyObject *transform_binary(PyObject *self, PyObject *node) {
    Ref left(field(node, K, ast::LEFT, S.names.left));
    if (!left) return nullptr;
    Ref l(call_visit(self, left.get()));
    if (!l) return nullptr;
    Ref right(field(node, K, ast::RIGHT, S.names.right));
    if (!right) return nullptr;
    Ref r(call_visit(self, right.get()));
    if (!r) return nullptr;
    if (l.get() == left.get() && r.get() == right.get()) return same(node);
    if (S.assertions) {
        auto check = K == ast::EQUALITY ? is_term : is_formula;
        int ok = check(l.get());
        if (ok > 0) ok = check(r.get());
        if (!assert_kind(ok)) return nullptr;
    }
    return S.api->new_binary(K, l.get(), r.get());
}

PyObject *transform_not(PyObject *self, PyObject *node) {
    Ref operand(field(node, ast::NOT, ast::OPERAND, S.names.operand));
    if (!operand) return nullptr;
    Ref o(call_visit(self, operand.get()));
    if (!o) return nullptr;
    if (o.get() == operand.get()) return same(node);
    if (S.assertions && !assert_kind(is_formula(o.get()))) return nullptr;
    return S.api->new_not(o.get());
}

template <int K>
PyObject *transform_quantifier(PyObject *self, PyObject *node) {
    Ref variable(field(node, K, ast::QVAR, S.names.variable));
    if (!variable) return nullptr;
    Ref v(call_visit(self, variable.get()));
    if (!v) return nullptr;
    Ref body(field(node, K, ast::BODY, S.names.body));
    if (!body) return nullptr;
    Ref b(call_visit(self, body.get()));
    if (!b) return nullptr;
    if (v.get() == variable.get() && b.get() == body.get()) return same(node);
    if (S.assertions) {
        int ok = is_variable(v.get());
        if (ok > 0) ok = is_formula(b.get());
        if (!assert_kind(ok)) return nullptr;
    }
    return S.api->new_quantifier(K, v.get(), b.get());
}

template <int H>
PyObject *transform_second_order(PyObject *self, PyObject *node) {
    Ref body(PyObject_GetAttr(node, S.names.body));
    if (!body) return nullptr;
    Ref b(call_visit(self, body.get()));
    if (!b) return nullptr;
    if (b.get() == body.get()) return same(node);
    if (S.assertions && !assert_kind(is_formula(b.get()))) return nullptr;
    Ref variable(PyObject_GetAttr(node, S.names.variable));
    if (!variable) return nullptr;
    PyObject *args[2] = {variable.get(), b.get()};
    return PyObject_Vectorcall(S.keys[H], args, 0, S.kw_variable_body);
}

// ------------------------------------------------- SubstitutionTransformer

PyObject *subst_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *mapping = nullptr;
    if (!bind_args("SubstitutionTransformer", args, nargs, kwnames, {"mapping"}, 1, &mapping)) return nullptr;
    if (!check_dict(mapping, "mapping")) return nullptr;
    if (PyObject_SetAttr(self, S.names.mapping, mapping) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *subst_variable(PyObject *self, PyObject *node) {
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    if (!mapping) return nullptr;
    if (PyDict_CheckExact(mapping.get())) {
        PyObject *term = PyDict_GetItemWithError(mapping.get(), node);
        if (term) return Py_NewRef(term);
        return PyErr_Occurred() ? nullptr : same(node);
    }
    int has = PySequence_Contains(mapping.get(), node);
    if (has < 0) return nullptr;
    return has ? PyObject_GetItem(mapping.get(), node) : same(node);
}

// SubstitutionTransformer(mapping).visit(tree)
PyObject *substitute_with(PyObject *mapping, PyObject *tree) {
    Ref t(PyObject_CallOneArg(S.substitution, mapping));
    return t ? call_visit(t.get(), tree) : nullptr;
}

// The (key, value) pairs of a mapping as a list of pairs; the items of a
// mapping other than a dict are unpacked as a `for k, v in ...` would.
PyObject *items_of(PyObject *mapping) {
    if (PyDict_CheckExact(mapping)) return PyDict_Items(mapping);
    Ref items(PyMapping_Items(mapping));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2) continue;
        PyObject *kv[2];
        if (!unpack_pair(item, kv)) return nullptr;
        PyObject *pair = PyTuple_Pack(2, kv[0], kv[1]);
        Py_DECREF(kv[0]);
        Py_DECREF(kv[1]);
        if (!pair || PyList_SetItem(items.get(), i, pair) < 0) return nullptr;
    }
    return items.release();
}

// Largest `id` among the members of `vars` plus one (1 when empty).
PyObject *fresh_id(PyObject *vars) {
    Ref it(PyObject_GetIter(vars));
    if (!it) return nullptr;
    Ref best(Py_NewRef(S.zero));
    bool first = true;
    while (Ref v{PyIter_Next(it.get())}) {
        Ref id(field(v.get(), ast::VARIABLE, ast::VAR_ID, S.names.id));
        if (!id) return nullptr;
        int gt = first ? 1 : PyObject_RichCompareBool(id.get(), best.get(), Py_GT);
        if (gt < 0) return nullptr;
        if (gt) best = std::move(id);
        first = false;
    }
    if (PyErr_Occurred()) return nullptr;
    return PyNumber_Add(best.get(), S.one);
}

template <int K>
PyObject *subst_quantifier(PyObject *self, PyObject *node) {
    Ref b(field(node, K, ast::QVAR, S.names.variable));
    if (!b) return nullptr;
    Ref body(field(node, K, ast::BODY, S.names.body));
    if (!body) return nullptr;
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    if (!mapping) return nullptr;

    // Free variables of every replacement whose key is not the bound variable.
    Ref reach(PySet_New(nullptr));
    Ref collector(reach ? PyObject_CallNoArgs(S.free_vars) : nullptr);
    Ref items(collector ? items_of(mapping.get()) : nullptr);
    if (!items) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(items.get());
    std::vector<char> keep(size_t(n), 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        int ne = PyObject_RichCompareBool(PyTuple_GET_ITEM(pair, 0), b.get(), Py_NE);
        if (ne < 0) return nullptr;
        keep[size_t(i)] = char(ne);
        if (!ne) continue;
        Ref fv(call_visit(collector.get(), PyTuple_GET_ITEM(pair, 1)));
        if (!fv) return nullptr;
        Ref done(PyObject_CallMethodOneArg(reach.get(), S.names.update, fv.get()));
        if (!done) return nullptr;
    }
    int capture = PySet_Contains(reach.get(), b.get());
    if (capture < 0) return nullptr;

    if (!capture) {
        Ref rest(PyDict_New());
        if (!rest) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *pair = PyList_GET_ITEM(items.get(), i);
            if (keep[size_t(i)] && PyDict_SetItem(rest.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0)
                return nullptr;
        }
        Ref b2(substitute_with(rest.get(), body.get()));
        if (!b2) return nullptr;
        if (S.assertions && !assert_kind(is_formula(b2.get()))) return nullptr;
        return S.api->new_quantifier(K, b.get(), b2.get());
    }

    // Capture: rename the bound variable past every id in sight first.
    Ref body_fv(call_visit(collector.get(), body.get()));
    if (!body_fv) return nullptr;
    Ref all(PySet_New(body_fv.get()));
    if (!all) return nullptr;
    Ref keys(PyDict_CheckExact(mapping.get()) ? PyDict_Keys(mapping.get()) : PyMapping_Keys(mapping.get()));
    if (!keys) return nullptr;
    Ref d1(PyObject_CallMethodOneArg(all.get(), S.names.update, reach.get()));
    Ref d2(d1 ? PyObject_CallMethodOneArg(all.get(), S.names.update, keys.get()) : nullptr);
    if (!d2) return nullptr;
    Ref id(fresh_id(all.get()));
    if (!id) return nullptr;
    Ref sort(field(b.get(), ast::VARIABLE, ast::SORT, S.names.sort));
    Ref kind(sort ? field(b.get(), ast::VARIABLE, ast::VAR_KIND, S.names.kind) : nullptr);
    if (!kind) return nullptr;
    Ref fresh(S.api->new_variable(id.get(), kind.get(), sort.get()));
    if (!fresh) return nullptr;

    Ref rename(PyDict_New());
    if (!rename || PyDict_SetItem(rename.get(), b.get(), fresh.get()) < 0) return nullptr;
    Ref b1(substitute_with(rename.get(), body.get()));
    if (!b1) return nullptr;
    if (S.assertions && !assert_kind(is_formula(b1.get()))) return nullptr;
    Ref b2(call_visit(self, b1.get()));
    if (!b2) return nullptr;
    if (S.assertions && !assert_kind(is_formula(b2.get()))) return nullptr;
    return S.api->new_quantifier(K, fresh.get(), b2.get());
}

}  // namespace

const ClassMethods kTransformer = {
    nullptr,
    {leaf, leaf, transform_app<ast::FUNCTION_APP>, transform_app<ast::PREDICATE_APP>,
     transform_binary<ast::EQUALITY>, transform_not, transform_binary<ast::AND>, transform_binary<ast::OR>,
     transform_binary<ast::IMPLIES>, transform_binary<ast::IFF>, transform_quantifier<ast::FORALL>,
     transform_quantifier<ast::EXISTS>, transform_second_order<H_FORALL_PRED>,
     transform_second_order<H_EXISTS_PRED>, transform_second_order<H_FORALL_FUNC>,
     transform_second_order<H_EXISTS_FUNC>},
};

const ClassMethods kSubstitution = {
    subst_init,
    {subst_variable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     subst_quantifier<ast::FORALL>, subst_quantifier<ast::EXISTS>, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace morvane::visitors
