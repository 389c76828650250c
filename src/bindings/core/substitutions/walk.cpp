#include "bindings/core/substitutions/walk.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/core/substitutions/capture.hpp"
#include "bindings/core/substitutions/fresh.hpp"
#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/transformer.hpp"
#include "core/substitutions/options.hpp"
#include "kit/containers.hpp"
#include "kit/gc.hpp"
#include "kit/growth.hpp"
#include "kit/memory_error.hpp"
#include "kit/guard.hpp"
#include "kit/poll.hpp"
#include "kit/rebuild.hpp"

namespace morvane::substitutions {

PyObject *const kGiveUp = Py_Ellipsis;

int class_as_defined() {
    int same = S.gate.unchanged();
    if (same <= 0) return same;
    // The table is looked up on the class; its entries may still have been
    // changed in place.
    PyObject *table = S.gate.recorded(0);
    if (!table || !PyDict_CheckExact(table) || PyDict_GET_SIZE(table) != kHandlers) return 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (int h = 0; PyDict_Next(table, &pos, &key, &value); ++h)
        if (key != S.keys[h] || value != S.handlers[h]) return 0;
    return 1;
}

namespace {

constexpr char kSubstituting[] = " while substituting";

// The walks count their nodes on one ticker: a long loop of small walks
// (a composition of large substitutions, say) lets other threads run and
// answers Ctrl-C as one large walk does.
Ticker walk_ticker;

// An entry of the mapping that a quantifier took out and put back, which
// moved it to the end of the dictionary's order with the quantifier's
// variable as its key object.
struct Move {
    int key;  // the key's index (CaptureIndex)
    Ref var, value;
    Move copy() const { return Move{key, Ref::borrow(var.get()), Ref::borrow(value.get())}; }
};

// Results of subtrees already substituted in one scope, by input object,
// with the entries their walk moved, in the order of their last moves: a
// subtree met again gives its result and moves those entries again, which
// leaves the dictionary as walking it again would.
class Memo {
  public:
    struct Done {
        PyObject *result;
        std::vector<Move> moves;
    };
    Memo() = default;
    Memo(const Memo &) = delete;
    Memo &operator=(const Memo &) = delete;
    Memo(Memo &&) = default;
    ~Memo() {
        for (auto &[key, done] : map_) {
            Py_DECREF(key);
            Py_DECREF(done.result);
        }
    }
    const Done *find(PyObject *node) const {
        auto it = map_.find(node);
        return it == map_.end() ? nullptr : &it->second;
    }
    void add(PyObject *node, PyObject *result, std::vector<Move> moves) {
        if (map_.emplace(node, Done{result, std::move(moves)}).second) {
            Py_INCREF(node);
            Py_INCREF(result);
        }
    }

  private:
    std::unordered_map<PyObject *, Done> map_;
};

struct Frame {
    PyObject *node;                   // borrowed: held by its parent, the root or `body`
    int h;                            // handler index
    PyObject *const *kids = nullptr;  // children, unless `body` is the one child
    Py_ssize_t n = 0, next = 0;
    size_t base = 0;                  // height of the result stack on entry
    size_t log_at = 0;                // length of the walk's log of moves on entry
    bool shared = false;              // memoise the result
    // quantifiers
    PyObject *bound = nullptr;        // the quantifier's variable (borrowed)
    int key = 0;                      // with `old_value`: the index of the key taken out
    Ref old_value;                    // the entry taken out of the mapping
    Ref target;                       // the variable of the new quantifier
    Ref body;                         // the one child of a second-order quantifier
    Ref renaming;                     // with `renames`: what the renaming of `bound` was above
    bool renames = false;             // this frame changed the renaming of `bound` for its body
    bool added = false;               // this frame added `target` to the scope
    bool own_memo = false;            // this frame opened a memo for its scope
    bool tested = false;              // this frame tested its body the slow way

    PyObject *child(Py_ssize_t i) const { return body ? body.get() : kids[i]; }
};


class Walk : public Rebuild<Walk, Frame> {
  public:
    Walk(PyObject *mapping, PyObject *scope) : mapping_(mapping), scope_(scope) {}

    // New reference, kGiveUp, or NULL (not to be retried).
    PyObject *run(PyObject *root);
    std::size_t made() const { return growth_.made(); }

  private:
    friend class Rebuild<Walk, Frame>;
    bool enter(PyObject *node, Frame *parent);  // a child: its result, or a frame for it
    PyObject *next_child(Frame &f) { return f.next < f.n ? f.child(f.next++) : nullptr; }
    void closed(Frame &f, PyObject *result) {
        if (f.shared) memos_.back().add(f.node, result, moves_since(f.log_at));
    }
    bool open(Frame &f);              // what a frame needs before its children
    bool open_quantifier(Frame &f);
    bool free_parts(PyObject *body, Ref &body_fv, Ref &replacement_fv);
    bool rename(Frame &f, PyObject *body, Ref &body_fv, Ref &replacement_fv);
    bool set_renaming(PyObject *var, PyObject *to);
    PyObject *close(Frame &f);        // the frame's result, from its children's (new ref)
    PyObject *close_quantifier(Frame &f, PyObject *body);
    PyObject *made(PyObject *node);   // counts a node made (stolen, returned)
    void record(int key, PyObject *var, PyObject *value);
    bool replay(const std::vector<Move> &moves);
    std::vector<Move> moves_since(size_t start);
    void unwind();                    // after a failure: put back what the frames took

    PyObject *mapping_;
    PyObject *scope_;
    Ref own_scope_;
    CaptureIndex index_;
    FreshIds fresh_;
    // The bound variables renamed above the node walked, each to its fresh
    // variable: a body is renamed as the walk goes down, never copied.
    Ref renamed_;
    int nested_tests_ = 0;
    std::vector<Memo> memos_;
    std::vector<Move> log_;            // the entries moved, in order
    std::vector<size_t> last_move_;    // by key index: where in `log_` it last moved
    Growth growth_{"the result of this substitution", options::kBytesPerResultNode};
};

PyObject *Walk::made(PyObject *node) {
    if (node && !growth_.made()) Py_CLEAR(node);
    return node;
}

void Walk::record(int key, PyObject *var, PyObject *value) {
    if (last_move_.size() <= size_t(key)) last_move_.resize(size_t(key) + 1);
    last_move_[size_t(key)] = log_.size();
    log_.push_back(Move{key, Ref::borrow(var), Ref::borrow(value)});
}

bool Walk::replay(const std::vector<Move> &moves) {
    for (const Move &m : moves) {
        if (PyDict_DelItem(mapping_, m.var.get()) < 0 || PyDict_SetItem(mapping_, m.var.get(), m.value.get()) < 0)
            return false;
        record(m.key, m.var.get(), m.value.get());
    }
    return true;
}

// The entries moved since `start`, each at its last move; the log keeps
// only those, so that a subtree met again and again does not lengthen it.
std::vector<Move> Walk::moves_since(size_t start) {
    std::vector<Move> kept;
    if (start == log_.size()) return kept;
    for (size_t i = start; i < log_.size(); ++i)
        if (last_move_[size_t(log_[i].key)] == i) kept.push_back(log_[i].copy());
    log_.resize(start);
    for (const Move &m : kept) record(m.key, m.var.get(), m.value.get());
    return kept;
}

bool Walk::enter(PyObject *node, Frame *) {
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
        results_.push_back(Py_NewRef(value ? value : node));
        return true;
    }
    if (h == ast::CONSTANT) {
        results_.push_back(Py_NewRef(node));
        return true;
    }
    bool shared = Py_REFCNT(node) > 1;
    if (shared) {
        if (const Memo::Done *done = memos_.back().find(node)) {
            Ref result = Ref::borrow(done->result);
            if (!replay(done->moves)) return false;
            results_.push_back(result.release());
            return true;
        }
    }
    frames_.emplace_back();
    Frame &f = frames_.back();
    f.node = node;
    f.h = h;
    f.base = results_.size();
    f.log_at = log_.size();
    f.shared = shared;
    return open(f);
}

bool Walk::open(Frame &f) {
    ast::Node *nd = ast::as_node(f.node);
    switch (f.h) {
        case ast::FUNCTION_APP:
        case ast::PREDICATE_APP: {
            PyObject *args = nd->f[f.h == ast::FUNCTION_APP ? ast::FUNC_ARGS : ast::PRED_ARGS];
            if (!PyTuple_CheckExact(args)) return false;
            f.kids = &PyTuple_GET_ITEM(args, 0);
            f.n = PyTuple_GET_SIZE(args);
            return true;
        }
        case ast::NOT:
            f.kids = &nd->f[ast::OPERAND];
            f.n = 1;
            return true;
        case ast::EQUALITY:
        case ast::AND:
        case ast::OR:
        case ast::IMPLIES:
        case ast::IFF:
            f.kids = &nd->f[ast::LEFT];
            f.n = 2;
            return true;
        case ast::FORALL:
        case ast::EXISTS:
            return open_quantifier(f);
        default:  // second-order quantifiers: the body only
            f.body.reset(PyObject_GetAttr(f.node, S.names.body));
            if (!f.body) return false;
            f.n = 1;
            return true;
    }
}

// The body's free variables and the free variables of the replacements of
// those among them that are keys (steps 2 to 4 of _handle_quantifier).
bool Walk::free_parts(PyObject *body, Ref &body_fv, Ref &replacement_fv) {
    body_fv.reset(S.ast->free_variables(body));
    replacement_fv.reset(body_fv ? PySet_New(nullptr) : nullptr);
    if (!replacement_fv) return false;
    Ref it(PyObject_GetIter(body_fv.get()));
    if (!it) return false;
    while (Ref v{PyIter_Next(it.get())}) {
        if (!walk_ticker.tick()) return false;
        PyObject *value = PyDict_GetItemWithError(mapping_, v.get());
        if (!value) {
            if (PyErr_Occurred()) return false;
            continue;
        }
        Ref hold = Ref::borrow(value);
        Ref fv(S.ast->free_variables(value));
        if (!fv || !Ref(containers::set_merge(replacement_fv.get(), fv.get(), walk_ticker))) return false;
    }
    return !PyErr_Occurred();
}

// Steps of _handle_quantifier before the body is visited.
bool Walk::open_quantifier(Frame &f) {
    ast::Node *nd = ast::as_node(f.node);
    f.bound = nd->f[ast::QVAR];
    PyObject *body = nd->f[ast::BODY];
    if (!index_.built() && !index_.build(mapping_)) return false;  // while the mapping is whole
    PyObject *old = PyDict_GetItemWithError(mapping_, f.bound);
    if (old) {
        Ref held = Ref::borrow(old);
        f.key = index_.key_of(f.bound);
        if (f.key < 0 || PyDict_DelItem(mapping_, f.bound) < 0) return false;
        f.old_value = std::move(held);
        index_.hide(f.key);
        fresh_.key_hidden(f.key);
    } else if (PyErr_Occurred()) {
        return false;
    }
    // A renaming from above stops at a quantifier over the same variable.
    if (renamed_ && PyDict_GET_SIZE(renamed_.get()) > 0) {
        PyObject *to = PyDict_GetItemWithError(renamed_.get(), f.bound);
        if (to) {
            f.renaming = Ref::borrow(to);
            f.renames = true;
            if (PyDict_DelItem(renamed_.get(), f.bound) < 0) return false;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }

    bool capture = false;
    Ref body_fv, replacement_fv;
    if (PyDict_GET_SIZE(mapping_) > 0) {
        int c = index_.captures(body, f.bound);
        if (c == CaptureIndex::kError) return false;
        if (c == CaptureIndex::kUnknown) {
            if (++nested_tests_ > options::kMaxNestedCaptureTests) return false;
            f.tested = true;
            if (!free_parts(body, body_fv, replacement_fv)) return false;
            c = PySet_Contains(replacement_fv.get(), f.bound);
            if (c < 0) return false;
        }
        capture = c != 0;
    }
    if (capture) {
        if (!rename(f, body, body_fv, replacement_fv)) return false;
    } else {
        f.target = Ref::borrow(f.bound);
    }
    int present = PySet_Contains(scope_, f.target.get());
    if (present < 0) return false;
    if (!present) {
        if (PySet_Add(scope_, f.target.get()) < 0) return false;
        f.added = true;
        fresh_.scope_added(f.target.get());
    }
    if (f.old_value || f.added || f.renames) {
        memos_.emplace_back();
        f.own_memo = true;
    }
    f.kids = &nd->f[ast::BODY];
    f.n = 1;
    return true;
}

// The capture case of _handle_quantifier: the fresh variable, and the body
// renamed to it from here down.  The body the handler would rename and
// visit is the input's body with the renamings above in force; its bound
// variables are the input body's, its free variables those renamed.
bool Walk::rename(Frame &f, PyObject *body, Ref &body_fv, Ref &replacement_fv) {
    long long id;
    if (!fresh_.fresh_id(f.bound, body, index_, scope_, id)) return false;
    if (id != FreshIds::kNoId) {
        Ref new_id(PyLong_FromLongLong(id));
        Ref sort(new_id ? field(f.bound, ast::VARIABLE, ast::SORT, S.names.sort) : nullptr);
        Ref kind(sort ? field(f.bound, ast::VARIABLE, ast::VAR_KIND, S.names.kind) : nullptr);
        f.target.reset(kind ? S.ast->new_variable(new_id.get(), kind.get(), sort.get()) : nullptr);
    } else {
        if (!body_fv && !free_parts(body, body_fv, replacement_fv)) return false;
        Ref seen = Ref::borrow(body_fv.get());
        if (renamed_ && PyDict_GET_SIZE(renamed_.get()) > 0) {
            seen.reset(containers::renamed_members(body_fv.get(), renamed_.get(), walk_ticker));
            if (!seen) return false;
        }
        Ref forbidden(forbidden_set(seen.get(), replacement_fv.get(), body, scope_, mapping_, &walk_ticker));
        if (!forbidden) return false;
        f.target.reset(fresh_variable(f.bound, forbidden.get()));
    }
    if (!f.target) return false;
    f.renames = true;
    return set_renaming(f.bound, f.target.get());
}

bool Walk::set_renaming(PyObject *var, PyObject *to) {
    if (!renamed_) {
        renamed_.reset(PyDict_New());
        if (!renamed_) return false;
    }
    return PyDict_SetItem(renamed_.get(), var, to) >= 0;
}

PyObject *Walk::close_quantifier(Frame &f, PyObject *body) {
    if (f.tested) {
        f.tested = false;
        --nested_tests_;
    }
    if (f.renames) {
        f.renames = false;
        Ref before = std::move(f.renaming);
        if (before ? !set_renaming(f.bound, before.get()) : PyDict_DelItem(renamed_.get(), f.bound) < 0)
            return nullptr;
    }
    if (f.own_memo) {
        memos_.pop_back();
        f.own_memo = false;
    }
    if (f.added) {
        f.added = false;
        if (PySet_Discard(scope_, f.target.get()) < 0) return nullptr;
        fresh_.scope_removed(f.target.get());
    }
    // A failed check leaves the entry to unwind(), which puts it back with
    // the error set aside.
    if (S.assertions && !assert_kind(is_formula(body))) return nullptr;
    if (f.old_value) {
        if (PyDict_SetItem(mapping_, f.bound, f.old_value.get()) < 0) return nullptr;
        Ref old = std::move(f.old_value);
        index_.unhide(f.key);
        fresh_.key_unhidden(f.key);
        record(f.key, f.bound, old.get());
    }
    return made(S.ast->new_quantifier(f.h, f.target.get(), body));
}

PyObject *Walk::close(Frame &f) {
    PyObject **r = results_.data() + f.base;
    switch (f.h) {
        case ast::FUNCTION_APP:
        case ast::PREDICATE_APP: {
            Ref args(PyTuple_New(f.n));
            if (!args) return nullptr;
            for (Py_ssize_t i = 0; i < f.n; ++i) PyTuple_SET_ITEM(args.get(), i, Py_NewRef(r[i]));
            ast::Node *nd = ast::as_node(f.node);
            if (f.h == ast::FUNCTION_APP)
                return made(S.ast->new_function_app(nd->f[ast::FUNC_SYM], nd->f[ast::FUNC_ARITY], args.get(),
                                                    nd->f[ast::SORT]));
            return made(S.ast->new_predicate_app(nd->f[ast::PRED_SYM], nd->f[ast::PRED_ARITY], args.get()));
        }
        case ast::EQUALITY: {
            if (S.assertions) {
                int ok = is_term(r[0]);
                if (ok > 0) ok = is_term(r[1]);
                if (!assert_kind(ok)) return nullptr;
            }
            return made(S.ast->new_binary(ast::EQUALITY, r[0], r[1]));
        }
        case ast::FORALL:
        case ast::EXISTS:
            return close_quantifier(f, r[0]);
        default:
            break;
    }
    // Connectives and second-order quantifiers: unchanged children give the
    // node itself.
    bool same = true;
    for (Py_ssize_t i = 0; i < f.n; ++i) same = same && r[i] == f.child(i);
    if (same) return Py_NewRef(f.node);
    if (S.assertions) {
        for (Py_ssize_t i = 0; i < f.n; ++i)
            if (!assert_kind(is_formula(r[i]))) return nullptr;
    }
    if (f.h == ast::NOT) return made(S.ast->new_not(r[0]));
    if (f.h < ast::N_NODE_KINDS) return made(S.ast->new_binary(f.h, r[0], r[1]));
    Ref variable(PyObject_GetAttr(f.node, S.names.variable));
    if (!variable) return nullptr;
    PyObject *args[2] = {variable.get(), r[0]};
    return made(PyObject_Vectorcall(S.keys[f.h], args, 0, S.kw_variable_body));
}

void Walk::unwind() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    while (!frames_.empty()) {
        Frame &f = frames_.back();
        if (f.added && PySet_Discard(scope_, f.target.get()) < 0) PyErr_Clear();
        if (f.old_value && PyDict_SetItem(mapping_, f.bound, f.old_value.get()) < 0) PyErr_Clear();
        frames_.pop_back();
    }
    PyErr_Restore(type, value, tb);
}

PyObject *Walk::run(PyObject *root) {
    RetryMark mark;
    if (!scope_) {
        own_scope_.reset(PySet_New(nullptr));
        if (!own_scope_) return nullptr;
        scope_ = own_scope_.get();
    }
    memos_.emplace_back();
    if (PyObject *result = drive(root)) return result;
    unwind();
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) {
        name_memory_error("the result of this substitution");
        return nullptr;
    }
    return clear_for_retry(mark) ? kGiveUp : nullptr;
}

}  // namespace

PyObject *native_substitute(PyObject *node, PyObject *mapping, PyObject *scope, std::size_t *made) {
    GcPause pause;
    Walk walk(mapping, scope);
    PyObject *result = walk.run(node);
    if (made) *made = walk.made();
    return result;
}

}  // namespace morvane::substitutions
