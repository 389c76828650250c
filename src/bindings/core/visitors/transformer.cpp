// ASTTransformer (rebuild bottom-up, share what came back unchanged) and the
// light SubstitutionTransformer derived from it.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bindings/core/visitors/options.hpp"
#include "bindings/core/visitors/walk.hpp"
#include "kit/args.hpp"
#include "kit/gc.hpp"
#include "kit/growth.hpp"
#include "kit/memory_error.hpp"
#include "kit/guard.hpp"
#include "kit/hash.hpp"
#include "kit/mapping_index.hpp"
#include "kit/rebuild.hpp"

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



// ------------------------------------- SubstitutionTransformer's native walk
//
// A visit of the class as defined, in one walk with an explicit stack: the
// same results as its handlers (a new quantifier always, other nodes kept
// where their children came back unchanged) and the same fresh variables.
// Below a quantifier the mapping in force is the transformer's without the
// entry of the quantifier's variable: the walk keeps the one dictionary and
// marks the entries left out, and a node met again under the same entries
// gives its result at once.  Whether a quantifier renames depends only on
// which values hold its variable free, counted per variable and kept up to
// date as entries are left out and taken back.  The walk changes nothing of
// the caller's, so on anything out of the ordinary (a key that is not a
// plain variable, a value whose free variables cannot be read, a node of
// another class, a failed check or construction) it leaves the visit to the
// handlers, which raise what there is to raise.

namespace {

// The walks count their nodes on one ticker: many small walks in a loop
// let other threads run as one large walk does.
Ticker walk_ticker;

struct LightFrame {
    PyObject *node;  // held by its parent, the root or `body`
    int h, ctx;
    Kids kids;
    Py_ssize_t i = 0;
    size_t base = 0;  // height of the result stack on entry
    bool shared = false;
    // first-order quantifiers
    Ref target, body;
    int left_out = -1;  // the key whose entry this quantifier leaves out
    int body_ctx = 0;
};

class LightWalk : public Rebuild<LightWalk, LightFrame> {
  public:
    explicit LightWalk(PyObject *mapping) : mapping_(mapping) {}
    ~LightWalk() {
        for (auto &[key, result] : memo_) {
            Py_DECREF(key.first);
            Py_DECREF(result);
        }
    }

    // New reference, kBail, or NULL (an interrupt, memory exhausted).
    PyObject *run(PyObject *root);

  private:
    using Frame = LightFrame;
    friend class Rebuild<LightWalk, LightFrame>;
    PyObject *next_child(Frame &f) { return f.i < f.kids.n ? f.kids.at(f.i++) : nullptr; }
    void closed(Frame &f, PyObject *result) {
        if (f.shared && memo_.emplace(std::pair<PyObject *, int>{f.node, f.ctx}, result).second) {
            Py_INCREF(f.node);
            Py_INCREF(result);
        }
    }

    bool build();
    void leave_out(int key, int by);
    int context(int parent, int key);
    bool enter(PyObject *node, Frame *parent);
    bool open_quantifier(Frame &f);
    PyObject *renamed_body(Frame &f, PyObject *bound, int bound_key, PyObject *body);
    PyObject *close(Frame &f);
    PyObject *made(PyObject *node) {
        if (node && !growth_.made()) Py_CLEAR(node);
        return node;
    }

    PyObject *mapping_;
    bool built_ = false;
    MappingIndex entries_;
    std::vector<int> left_out_;  // by key: quantifiers leaving its entry out
    std::vector<int> holding_;   // by variable: entries in force whose value holds it
    int leaving_out_ = 0;
    std::unordered_map<std::uint64_t, int> contexts_;  // (parent, key left out) -> context
    std::unordered_map<std::pair<PyObject *, int>, PyObject *, PairHash<std::pair<PyObject *, int>>> memo_;
    std::vector<Ref> held_;  // renamed bodies
    Growth growth_{"the result of this substitution", options::kBytesPerResultNode};
};

bool is_plain_variable(PyObject *key) { return ast::exact_kind_of(S.api, key) == ast::VARIABLE; }

bool LightWalk::build() {
    built_ = true;
    if (!entries_.build(mapping_, fast_free_vars, is_plain_variable)) return false;
    left_out_.assign(entries_.size(), 0);
    holding_.resize(entries_.variables());
    for (std::size_t v = 0; v < holding_.size(); ++v) holding_[v] = int(entries_.holders(int(v)).size());
    return true;
}

void LightWalk::leave_out(int key, int by) {
    left_out_[size_t(key)] += by;
    leaving_out_ += by;
    for (int v : entries_.held(key)) holding_[size_t(v)] -= by;
}

int LightWalk::context(int parent, int key) {
    std::uint64_t both = (std::uint64_t(std::uint32_t(parent)) << 32) | std::uint32_t(key);
    return contexts_.emplace(both, int(contexts_.size()) + 1).first->second;
}

bool LightWalk::enter(PyObject *node, Frame *parent) {
    int ctx = parent ? parent->body_ctx : 0;
    if (!walk_ticker.tick()) return false;
    int h = handler_of(node);
    if (h < 0) return false;
    if (h == ast::VARIABLE) {
        PyObject *value = PyDict_GetItemWithError(mapping_, node);
        if (!value && PyErr_Occurred()) return false;
        Ref result = Ref::borrow(value ? value : node);
        if (value && leaving_out_) {
            int k = entries_.key_of(node);
            if (k == MappingIndex::kError) return false;
            if (k >= 0 && left_out_[size_t(k)]) result = Ref::borrow(node);
        }
        results_.push_back(result.release());
        return true;
    }
    if (h == ast::CONSTANT) {
        results_.push_back(Py_NewRef(node));
        return true;
    }
    bool shared = parent && Py_REFCNT(node) > 1;
    if (shared) {
        auto it = memo_.find({node, ctx});
        if (it != memo_.end()) {
            results_.push_back(Py_NewRef(it->second));
            return true;
        }
    }
    frames_.emplace_back();
    Frame &f = frames_.back();
    f.node = node;
    f.h = h;
    f.ctx = f.body_ctx = ctx;
    f.base = results_.size();
    f.shared = shared;
    if (h == ast::FORALL || h == ast::EXISTS) return open_quantifier(f);
    return kids_of(node, h, Order::FREE, f.kids);
}

// visit_forall / visit_exists before the body is visited.
bool LightWalk::open_quantifier(Frame &f) {
    PyObject *bound = ast::as_node(f.node)->f[ast::QVAR], *body = ast::as_node(f.node)->f[ast::BODY];
    if (ast::exact_kind_of(S.api, bound) != ast::VARIABLE) return false;
    if (!built_ && !build()) return false;
    int k = entries_.key_of(bound);
    if (k == MappingIndex::kError) return false;
    bool in_force = k >= 0 && !left_out_[size_t(k)];
    // Does a value of another entry in force hold the variable free?
    int v = entries_.variable_of(bound);
    if (v == MappingIndex::kError) return false;
    int holding = 0;
    if (v >= 0) {
        holding = holding_[size_t(v)];
        if (in_force && std::binary_search(entries_.held(k).begin(), entries_.held(k).end(), v)) --holding;
    }
    if (holding > 0) {
        Ref renamed(renamed_body(f, bound, in_force ? k : -1, body));
        if (!renamed) return false;
        f.body = std::move(renamed);
    } else {
        f.target = Ref::borrow(bound);
        f.body = Ref::borrow(body);
        if (in_force) {
            leave_out(k, 1);
            f.left_out = k;
            f.body_ctx = context(f.ctx, k);
        }
    }
    f.kids.one = f.body.get();
    f.kids.n = 1;
    return true;
}

// The capture case: a fresh variable past every id of the body's free
// variables, the values in force but the bound variable's and the keys in
// force; the body renamed to it by a walk of its own.
PyObject *LightWalk::renamed_body(Frame &f, PyObject *bound, int bound_key, PyObject *body) {
    Ref all(fast_free_vars(body));
    if (!all) return nullptr;
    for (int k = 0; k < int(entries_.size()); ++k) {
        if (left_out_[size_t(k)]) continue;
        if (k != bound_key) {
            Ref merged(PyNumber_InPlaceOr(all.get(), entries_.free(k)));
            if (!merged) return nullptr;
        }
        if (PySet_Add(all.get(), entries_.key(k)) < 0) return nullptr;
    }
    Ref id(fresh_id(all.get()));
    ast::Node *b = ast::as_node(bound);
    f.target.reset(id ? S.api->new_variable(id.get(), b->f[ast::VAR_KIND], b->f[ast::SORT]) : nullptr);
    Ref rename(f.target ? PyDict_New() : nullptr);
    if (!rename || PyDict_SetItem(rename.get(), bound, f.target.get()) < 0) return nullptr;
    StackGuard guard;
    if (!guard) return nullptr;
    PyObject *renamed = LightWalk(rename.get()).run(body);
    if (renamed == kBail) return nullptr;
    if (renamed && S.assertions && is_formula(renamed) <= 0) Py_CLEAR(renamed);
    if (renamed) held_.push_back(Ref::borrow(renamed));
    return renamed;
}

PyObject *LightWalk::close(Frame &f) {
    PyObject **r = results_.data() + f.base;
    Py_ssize_t n = f.kids.n;
    if (f.h == ast::FORALL || f.h == ast::EXISTS) {
        if (f.left_out >= 0) leave_out(f.left_out, -1);
        f.left_out = -1;
        if (S.assertions && is_formula(r[0]) <= 0) return nullptr;
        return made(S.api->new_quantifier(f.h, f.target.get(), r[0]));
    }
    bool same = true;
    for (Py_ssize_t i = 0; i < n && same; ++i) same = r[i] == f.kids.at(i);
    if (same) return Py_NewRef(f.node);
    if (f.h == ast::FUNCTION_APP || f.h == ast::PREDICATE_APP) {
        Ref args(PyTuple_New(n));
        if (!args) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // a result that is not a term would be dropped: the handlers fail there
            if (is_term(r[i]) <= 0) return nullptr;
            PyTuple_SET_ITEM(args.get(), i, Py_NewRef(r[i]));
        }
        return made(ast::rebuild_application(S.api, f.node, f.h, args.get()));
    }
    if (S.assertions) {
        auto check = f.h == ast::EQUALITY ? is_term : is_formula;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (check(r[i]) <= 0) return nullptr;
    }
    if (f.h == ast::NOT) return made(S.api->new_not(r[0]));
    if (f.h < ast::N_NODE_KINDS) return made(S.api->new_binary(f.h, r[0], r[1]));
    Ref variable(PyObject_GetAttr(f.node, S.names.variable));
    if (!variable) return nullptr;
    PyObject *args[2] = {variable.get(), r[0]};
    return made(PyObject_Vectorcall(S.keys[f.h], args, 0, S.kw_variable_body));
}

PyObject *LightWalk::run(PyObject *root) {
    RetryMark mark;
    if (PyObject *result = drive(root)) return result;
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) {
        name_memory_error("the result of this substitution");
        return nullptr;
    }
    return clear_for_retry(mark) ? kBail : nullptr;
}

}  // namespace

PyObject *fast_substitute(PyObject *self, PyObject *node) {
    Ref mapping(PyObject_GetAttr(self, S.names.mapping));
    if (!mapping || !PyDict_CheckExact(mapping.get())) {
        PyErr_Clear();  // the handlers read it where they need it
        return kBail;
    }
    GcPause pause;
    return LightWalk(mapping.get()).run(node);
}

}  // namespace morvane::visitors
