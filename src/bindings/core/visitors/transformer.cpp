// ASTTransformer (rebuild bottom-up, share what came back unchanged) and the
// light SubstitutionTransformer derived from it.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bindings/core/visitors/options.hpp"
#include "bindings/core/visitors/walk.hpp"
#include "kit/args.hpp"
#include "kit/containers.hpp"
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

// A handler that renames keeps the renamed body while it visits it, and the
// quantifiers inside rename bodies of their own: the renamed bodies of all
// levels in progress count against the memory left.  `renamed_nodes` is
// what the last native walk made.
Held held_renamings{"the step-by-step renaming of this substitution", options::kBytesPerResultNode};
std::size_t renamed_nodes = 0;

// Lets go of the renamed nodes a handler counted, as it returns.
struct Holding {
    std::size_t n = 0;
    ~Holding() { held_renamings.release(n); }
};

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
        reach.reset();  // before the levels below make theirs
        items.reset();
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
    renamed_nodes = 0;
    Ref b1(substitute_with(rename.get(), body.get()));
    if (!b1) return nullptr;
    Holding holding;
    if (!held_renamings.hold(renamed_nodes)) return nullptr;
    holding.n = renamed_nodes;
    if (S.assertions && !assert_kind(is_formula(b1.get()))) return nullptr;
    // The sets of this level go before the levels below make theirs.
    reach.reset();
    items.reset();
    body_fv.reset();
    all.reset();
    keys.reset();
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
// date as entries are left out and taken back.  A body whose variable is
// renamed is not copied first: the renaming is carried down the walk (a
// table from the variables renamed above to their fresh variables), so a
// formula renamed at every level costs its size; where the renaming would
// itself rename (a quantifier inside over the fresh variable) the walk
// leaves the visit to the handlers.  The walk changes nothing of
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
    Ref target;
    Ref renaming;          // the renaming of the variable above, which stops here
    bool renames = false;  // this quantifier renames its variable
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
    bool fresh_target(Frame &f, PyObject *bound, int bound_key, PyObject *body);
    bool rename(PyObject *var, PyObject *to);
    bool unrename(PyObject *var, PyObject *to);
    bool free_set(PyObject *root, Ref &out);
    PyObject *close(Frame &f);
    PyObject *made(PyObject *node) {
        if (node && !growth_.made()) Py_CLEAR(node);
        return node;
    }

  public:
    std::size_t made_count() const { return growth_.made(); }

  private:

    PyObject *mapping_;
    bool built_ = false;
    MappingIndex entries_;
    std::vector<int> left_out_;  // by key: quantifiers leaving its entry out
    std::vector<int> holding_;   // by variable: entries in force whose value holds it
    int leaving_out_ = 0;
    std::unordered_map<std::uint64_t, int> contexts_;  // (parent, key left out) -> context
    int renaming_contexts_ = 0;  // contexts of bodies whose renaming changed, each its own
    std::unordered_map<std::pair<PyObject *, int>, PyObject *, PairHash<std::pair<PyObject *, int>>> memo_;
    Ref renamed_;  // the variables renamed above the node walked -> their fresh variables
    Ref images_;   // those fresh variables -> how many variables they stand for
    std::vector<long long> key_ids_, value_most_;  // by key: plain ids, the largest of its value's
    // The free variables of the nodes under captured quantifiers, a set a
    // node, shared with a child whose set is the same (never changed).
    std::unordered_map<PyObject *, Ref> free_sets_;
    Ref no_vars_;
    std::size_t set_entries_ = 0;  // members of the sets made for `free_sets_`
    bool sets_full_ = false;       // past their allowance: each body's set is asked anew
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
        if (renamed_ && PyDict_GET_SIZE(renamed_.get()) > 0) {
            PyObject *to = PyDict_GetItemWithError(renamed_.get(), node);
            if (to) node = to;  // held by `renamed_` or a frame
            else if (PyErr_Occurred()) return false;
        }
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
    if (renamed_ && PyDict_GET_SIZE(renamed_.get()) > 0) {
        // A renaming from above stops at a quantifier over its variable...
        PyObject *to = PyDict_GetItemWithError(renamed_.get(), bound);
        if (!to && PyErr_Occurred()) return false;
        if (to && !unrename(bound, (f.renaming = Ref::borrow(to)).get())) return false;
        // ...and would rename a quantifier over its fresh variable in turn:
        // the handlers do that.
        PyObject *fresh = PyDict_GetItemWithError(images_.get(), bound);
        if (fresh || PyErr_Occurred()) return false;
    }
    if (holding > 0) {
        if (!fresh_target(f, bound, in_force ? k : -1, body)) return false;
        f.renames = true;
        if (!rename(bound, f.target.get())) return false;
    } else {
        f.target = Ref::borrow(bound);
        if (in_force) {
            leave_out(k, 1);
            f.left_out = k;
            f.body_ctx = context(f.ctx, k);
        }
    }
    if (f.renames || f.renaming) f.body_ctx = -++renaming_contexts_;
    f.kids.one = body;
    f.kids.n = 1;
    return true;
}

// `var` (not renamed now) renamed to `to` below.
bool LightWalk::rename(PyObject *var, PyObject *to) {
    if (!renamed_) renamed_.reset(PyDict_New()), images_.reset(renamed_ ? PyDict_New() : nullptr);
    if (!images_) return false;
    PyObject *count = PyDict_GetItemWithError(images_.get(), to);
    if (!count && PyErr_Occurred()) return false;
    Ref more(PyLong_FromSsize_t(count ? PyLong_AsSsize_t(count) + 1 : 1));
    return more && PyDict_SetItem(renamed_.get(), var, to) >= 0 &&
           PyDict_SetItem(images_.get(), to, more.get()) >= 0;
}

// The renaming of `var` (to `to`) stops.
bool LightWalk::unrename(PyObject *var, PyObject *to) {
    Ref hold = Ref::borrow(to);
    if (PyDict_DelItem(renamed_.get(), var) < 0) return false;
    PyObject *count = PyDict_GetItemWithError(images_.get(), to);
    if (!count) return false;
    Py_ssize_t left = PyLong_AsSsize_t(count) - 1;
    if (left == 0) return PyDict_DelItem(images_.get(), to) >= 0;
    Ref fewer(PyLong_FromSsize_t(left));
    return fewer && PyDict_SetItem(images_.get(), to, fewer.get()) >= 0;
}

// The free variables of `root` (the collector's set) in `out`, each node's
// set made once for the walk: a chain of quantifiers whose variables do not
// occur shares one set.  Applications and equalities read their cache.
// False with an exception set, or without one (and `sets_full_`) when the
// sets kept would outgrow their allowance.
bool LightWalk::free_set(PyObject *root, Ref &out) {
    struct Frame { PyObject *node; int h; Kids kids; Py_ssize_t i = 0; Ref acc; };
    if (!no_vars_) no_vars_.reset(PySet_New(nullptr));
    if (!no_vars_) return false;
    std::vector<Frame> stack;
    Ref v;
    // 0: `v` holds the node's set; 1: a frame was pushed; -1: error.
    auto enter = [&](PyObject *n) -> int {
        int h = handler_of(n);
        if (h < 0) return unsupported(n), -1;
        if (h == ast::VARIABLE) {
            v.reset(PySet_New(nullptr));
            return v && PySet_Add(v.get(), n) == 0 ? 0 : -1;
        }
        if (h == ast::CONSTANT) {
            v = Ref::borrow(no_vars_.get());
            return 0;
        }
        if (h == ast::FUNCTION_APP || h == ast::PREDICATE_APP || h == ast::EQUALITY) {
            v.reset(S.api->free_variables(n));
            return v ? 0 : -1;
        }
        auto it = free_sets_.find(n);
        if (it != free_sets_.end()) {
            v = Ref::borrow(it->second.get());
            return 0;
        }
        stack.push_back(Frame{n, h});
        return kids_of(n, h, Order::FREE, stack.back().kids) ? 1 : -1;
    };
    // Folds a child's set into its parent's: shared where nothing is added.
    auto fold = [&](Frame &f, Ref child) -> bool {
        if (!f.acc || PySet_GET_SIZE(f.acc.get()) == 0 || f.acc.get() == child.get()) {
            f.acc = std::move(child);
            return true;
        }
        if (PySet_GET_SIZE(child.get()) == 0) return true;
        Ref both(PySet_New(f.acc.get()));
        Ref done(both ? PyNumber_InPlaceOr(both.get(), child.get()) : nullptr);
        if (!done) return false;
        set_entries_ += std::size_t(PySet_GET_SIZE(both.get()));
        f.acc = std::move(both);
        return true;
    };
    int r = enter(root);
    while (r >= 0 && !stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.kids.n) {
            if (!walk_ticker.tick()) return false;
            r = enter(f.kids.at(f.i++));  // may push: `f` is not used after this
            if (r == 0 && !fold(stack.back(), std::move(v))) return false;
            continue;
        }
        Ref set = f.acc ? std::move(f.acc) : Ref::borrow(no_vars_.get());
        if (f.h == ast::FORALL || f.h == ast::EXISTS) {
            PyObject *bound = ast::as_node(f.node)->f[ast::QVAR];
            int has = PySet_Contains(set.get(), bound);
            if (has < 0) return false;
            if (has) {
                set.reset(PySet_New(set.get()));
                if (!set || PySet_Discard(set.get(), bound) < 0) return false;
                set_entries_ += std::size_t(PySet_GET_SIZE(set.get()));
            }
        }
        if (set_entries_ > options::kFreeSetEntries + 4 * free_sets_.size()) {
            // A chain whose sets all differ (each level binds a variable of
            // the atom below): they would grow with the square.
            sets_full_ = true;
            free_sets_.clear();
            return false;
        }
        free_sets_.emplace(f.node, Ref::borrow(set.get()));  // bodies further down are asked next
        stack.pop_back();
        if (stack.empty()) {
            v = std::move(set);
            break;
        }
        if (!fold(stack.back(), std::move(set))) return false;
    }
    if (r < 0) return false;
    out = std::move(v);
    return true;
}

namespace {

// The id of a variable of the formula model when it is a plain integer in
// range, else LLONG_MAX.
long long plain_id(PyObject *var) {
    long long id;
    return ast::plain_variable_id(S.api, var, id) ? id : LLONG_MAX;
}

// The largest plain id among `vars` into `most` (LLONG_MAX when one is not
// plain); false with an exception set.
bool plain_max(PyObject *vars, long long &most) {
    Ref it(PyObject_GetIter(vars));
    if (!it) return false;
    while (Ref v{PyIter_Next(it.get())}) {
        most = std::max(most, plain_id(v.get()));
        if (!walk_ticker.tick()) return false;
    }
    return !PyErr_Occurred();
}

}  // namespace

// The capture case: a fresh variable past every id of the body's free
// variables (the renamings above in force), the values in force but the
// bound variable's and the keys in force.
bool LightWalk::fresh_target(Frame &f, PyObject *bound, int bound_key, PyObject *body) {
    Ref all;  // the body's set kept by free_set, else asked anew
    if (!sets_full_ && !free_set(body, all) && !sets_full_) return false;
    if (!all && !(all = Ref(S.api->free_variables(body)))) return false;
    if (renamed_ && PyDict_GET_SIZE(renamed_.get()) > 0) {
        all.reset(containers::renamed_members(all.get(), renamed_.get(), walk_ticker));
        if (!all) return false;
    }
    Ref id;
    // Plain integer ids: the largest read off, the values' once for all.
    if (key_ids_.size() < entries_.size()) {
        for (int k = 0; k < int(entries_.size()); ++k) {
            long long value = LLONG_MIN;
            if (!plain_max(entries_.free(k), value)) return false;
            key_ids_.push_back(plain_id(entries_.key(k)));
            value_most_.push_back(value);
        }
    }
    long long most = LLONG_MIN;
    if (!plain_max(all.get(), most)) return false;
    for (int k = 0; most != LLONG_MAX && k < int(entries_.size()); ++k) {
        if (left_out_[size_t(k)]) continue;
        most = std::max(most, key_ids_[size_t(k)]);
        if (k != bound_key) most = std::max(most, value_most_[size_t(k)]);
    }
    if (most != LLONG_MAX) {
        id.reset(PyLong_FromLongLong(most == LLONG_MIN ? 1 : most + 1));
    } else {
        all.reset(PySet_New(all.get()));  // a set of its own to add to
        if (!all) return false;
        for (int k = 0; k < int(entries_.size()); ++k) {
            if (left_out_[size_t(k)]) continue;
            if (k != bound_key) {
                Ref merged(PyNumber_InPlaceOr(all.get(), entries_.free(k)));
                if (!merged) return false;
            }
            if (PySet_Add(all.get(), entries_.key(k)) < 0) return false;
        }
        id.reset(fresh_id(all.get()));
    }
    ast::Node *b = ast::as_node(bound);
    f.target.reset(id ? S.api->new_variable(id.get(), b->f[ast::VAR_KIND], b->f[ast::SORT]) : nullptr);
    return bool(f.target);
}

PyObject *LightWalk::close(Frame &f) {
    PyObject **r = results_.data() + f.base;
    Py_ssize_t n = f.kids.n;
    if (f.h == ast::FORALL || f.h == ast::EXISTS) {
        if (f.left_out >= 0) leave_out(f.left_out, -1);
        f.left_out = -1;
        PyObject *bound = ast::as_node(f.node)->f[ast::QVAR];
        if (f.renames) {
            f.renames = false;
            if (!unrename(bound, f.target.get())) return nullptr;
        }
        if (Ref before = std::move(f.renaming); before && !rename(bound, before.get())) return nullptr;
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
    LightWalk walk(mapping.get());
    PyObject *result = walk.run(node);
    renamed_nodes = walk.made_count();
    return result;
}

}  // namespace morvane::visitors
