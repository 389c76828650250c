/*
 * Carries formula objects into the store and back. On the way in, intern walks an object graph
 * with its own stack, turns field values into symbols and children into ids, and keeps what it
 * does not take apart as an opaque leaf. On the way out, object builds the missing Python objects
 * children first, through build. Both directions share objects_, so an id that came from an object
 * gives back the first such object instead of a copy. The tables hold plain addresses and rely on
 * seen_, values_ and built_ to keep those objects alive.
 */
#include "kit/bridge.hpp"

#include <bit>
#include <optional>

namespace morvane::store {

namespace {

// Indexed by ast kind. class_of and build also cast an Op straight back to a kind, so these
// operators must have the same numbers in both enums.
constexpr Op kOpOfKind[ast::N_NODE_KINDS] = {
    Op::Variable, Op::Constant, Op::FunctionApp, Op::PredicateApp, Op::Equality, Op::Not,
    Op::And,      Op::Or,       Op::Implies,     Op::Iff,          Op::Forall,   Op::Exists,
};

}  // namespace

// Linear probing over a power-of-two table that stays at most half full, so a probe always meets
// an empty slot: 16 slots take 8 keys and the ninth doubles the table. A key already present keeps
// its first number.
void ObjectNumbers::add(PyObject *o, std::uint32_t n) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (std::size_t i = home(o);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].key == o) return;
        if (!slots_[i].key) {
            slots_[i] = Slot{o, n};
            ++used_;
            return;
        }
    }
}

void ObjectNumbers::grow() {
    // Moving millions of slots takes a while and touches no Python object:
    // other threads run meanwhile (the bridge holds the lock otherwise).
    std::optional<Unlocked> unlocked;
    if (slots_.size() >= (std::size_t(1) << 20)) unlocked.emplace();
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    // Follows the size, so it must be set before home is asked for slots in the new table: 16
    // slots give 60, 32 give 59.
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot &s : old) {
        if (!s.key) continue;
        // The old keys are distinct, so the first empty slot will do without comparing keys, and
        // used_ stays as it is.
        std::size_t i = home(s.key);
        while (slots_[i].key) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }
}

// Without `second_order` its four entries stay null and intern keeps such quantifiers as leaves. A
// failed PyDict_New shows up later, when symbol_by_value finds by_value_ empty.
Bridge::Bridge(const ast::Api *api, Store &store, PyObject *const *second_order, Options options)
    : api_(api), store_(store), options_(options), by_value_(PyDict_New()) {
    if (second_order)
        for (int i = 0; i < 4; ++i) second_order_[i] = Py_NewRef(second_order[i]);
}

Bridge::~Bridge() {
    for (PyObject *c : second_order_) Py_XDECREF(c);
}

// The first object met for an id stays its representative. The pointer is not counted here, so the
// caller must also put a reference in seen_ or built_.
void Bridge::remember(Id id, PyObject *o) {
    if (objects_.size() <= id) objects_.resize(std::size_t(id) + 1, nullptr);
    if (!objects_[id]) objects_[id] = o;
}

void Bridge::set_value(Sym s, PyObject *value) {
    if (values_.size() <= s) values_.resize(std::size_t(s) + 1);
    values_[s] = Ref::borrow(value);
}

Sym Bridge::symbol(PyObject *value) {
    // The same few objects (a sort, a kind, a symbol name) stand in most
    // nodes: asking by identity first spares hashing them by value again.
    if (Sym known = symbol_of_object_.find(value); known != ObjectNumbers::kNone) return known;
    // An address identifies an object only while that object lives; a freed one could be reused
    // for a different value and get this symbol. Hence each object entered in symbol_of_object_ is
    // held, by values_ or by seen_.
    Sym s = symbol_by_value(value);
    if (s != kNoSym) {
        symbol_of_object_.add(value, s);
        // The symbol's value is held by values_; another object equal to it here.
        if (values_[s].get() != value) seen_.push_back(Ref::borrow(value));
    }
    return s;
}

// Stops at the first failure, leaving the rest of `out` unwritten.
bool Bridge::symbols(std::initializer_list<PyObject *> values, Sym *out) {
    for (PyObject *v : values)
        if ((*out++ = symbol(v)) == kNoSym) return false;
    return true;
}

// Call this through symbol only: symbol enters the new value in symbol_of_object_ afterwards, and
// the dictionary hit below depends on that entry. Values are merged by Python equality, so 1 and
// True share one symbol, whose value is whichever came first.
Sym Bridge::symbol_by_value(PyObject *value) {
    if (!by_value_) return kNoSym;
    // The dictionary maps each value to the first object met with it, whose
    // symbol is known by identity.
    PyObject *found = PyDict_GetItemWithError(by_value_.get(), value);
    if (found) return symbol_of_object_.find(found);
    if (PyErr_Occurred()) {
        // Only a type without any hash goes on to the search by equality. A tuple holding a list
        // also raises TypeError, but its type has a hash function, so that error stays pending and
        // the call fails.
        if (!PyErr_ExceptionMatches(PyExc_TypeError) || Py_TYPE(value)->tp_hash != PyObject_HashNotImplemented)
            return kNoSym;
        // Unhashable: told apart from the others of its kind by equality.
        PyErr_Clear();
        // Costs one Python comparison for each unhashable value known so far; an error in a
        // comparison ends the search.
        for (Sym s : unhashable_) {
            int eq = PyObject_RichCompareBool(values_[s].get(), value, Py_EQ);
            if (eq < 0) return kNoSym;
            if (eq) return s;
        }
        Sym s = store_.new_symbol();
        set_value(s, value);
        unhashable_.push_back(s);
        return s;
    }
    Sym s = store_.new_symbol();
    if (PyDict_SetItem(by_value_.get(), value, value) < 0) return kNoSym;
    set_value(s, value);
    return s;
}

Sym Bridge::integer(long long value) {
    Ref v(PyLong_FromLongLong(value));
    return v ? symbol(v.get()) : kNoSym;
}

// Tag 0 means the operator's own class, and other classes get 1, 2 and so on in the order met.
// class_of undoes this with tags_[cls - 1], so entries must not be moved or removed.
std::uint16_t Bridge::tag_of(PyTypeObject *type, Op op) {
    if (type == api_->classes[int(op)]) return 0;
    for (std::size_t i = 0; i < tags_.size(); ++i)
        if (tags_[i].first == type) return std::uint16_t(i + 1);
    tags_.emplace_back(type, op);
    return std::uint16_t(tags_.size());
}

// Gives a borrowed class, or null for an opaque node, which build returns before it needs one.
PyObject *Bridge::class_of(const Node &n) const {
    if (n.cls) return reinterpret_cast<PyObject *>(tags_[n.cls - 1].first);
    if (int(n.op) < ast::N_NODE_KINDS) return reinterpret_cast<PyObject *>(api_->classes[int(n.op)]);
    if (is_second_order_op(n.op)) return second_order_[int(n.op) - int(Op::ForallPred)];
    return nullptr;
}

bool Bridge::structural(PyObject *o, int kind) const {
    PyTypeObject *tp = Py_TYPE(o);
    // With by_kind set, a derived class is taken apart even if it has its own equality or hash.
    if (tp == api_->classes[kind] || options_.by_kind) return true;
    // A derived class is taken apart only while equality and hash are the
    // formula model's own; it may hold more than the fields, but equality
    // then ignores it too.
    return tp->tp_richcompare == api_->node_base->tp_richcompare && tp->tp_hash == api_->node_base->tp_hash;
}

// The whole object becomes one symbol, so leaves are told apart by Python equality and not by
// their contents.
Id Bridge::leaf(PyObject *o) {
    Sym s = symbol(o);
    return s == kNoSym ? kNoId : store_.opaque(s);
}

// Each finished object leaves exactly one id on `ids`, and its parent replaces its children's ids
// with its own. For Not(P(x)), start opens frames for Not and P(x) and pushes the id of x; closing
// P(x) turns [x] into [P(x)], and closing Not leaves the single id that is returned. The explicit
// stack keeps deep formulas off the C stack, and by_object_ lets a shared subformula be walked
// once.
Id Bridge::intern(PyObject *root) {
    // A frame is an object whose children are being interned; `kids` are
    // its children in field order, `done` counts those finished (their ids
    // are the last `done` entries of `ids`).
    struct Frame {
        PyObject *o;
        Op op;
        std::uint16_t cls;
        Sym s[3];
        PyObject *const *kids;  // children in field order, or NULL for `hold` alone
        std::size_t nkids, done;
        Ref hold;  // the body of a second-order quantifier, fetched as an attribute
    };
    std::vector<Frame> stack;
    std::vector<Id> ids;
    std::vector<Id> scratch;

    // Finishes `o` right away when it is known or a leaf; otherwise opens a frame.
    auto start = [&](PyObject *o) -> bool {
        if (!tick()) return false;
        if (Id known = by_object_.find(o); known != ObjectNumbers::kNone) {
            ids.push_back(known);
            return true;
        }
        int kind = ast::kind_of(api_, o);
        Frame f{o, Op::Opaque, 0, {kNoSym, kNoSym, kNoSym}, nullptr, 0, 0, Ref()};
        Id id = kNoId;
        if (kind >= 0 && kind < ast::N_NODE_KINDS && structural(o, kind)) {
            ast::Node *n = ast::as_node(o);
            f.op = kOpOfKind[kind];
            f.cls = tag_of(Py_TYPE(o), f.op);
            switch (kind) {
                case ast::VARIABLE: {
                    Sym s[3];
                    if (!symbols({n->f[ast::SORT], n->f[ast::VAR_ID], n->f[ast::VAR_KIND]}, s)) return false;
                    id = store_.variable(s[0], s[1], s[2], f.cls);
                    break;
                }
                case ast::CONSTANT: {
                    Sym s[2];
                    if (!symbols({n->f[ast::SORT], n->f[ast::CONST_NAME]}, s)) return false;
                    id = store_.constant(s[0], s[1], f.cls);
                    break;
                }
                case ast::FUNCTION_APP:
                case ast::PREDICATE_APP: {
                    bool fn = kind == ast::FUNCTION_APP;
                    PyObject *args = n->f[fn ? ast::FUNC_ARGS : ast::PRED_ARGS];
                    // The frame's `kids` points straight into a tuple's items, so an application
                    // whose arguments are anything but an exact tuple is kept whole.
                    if (!PyTuple_CheckExact(args)) {
                        id = leaf(o);
                        break;
                    }
                    // A predicate has no sort: its symbol and arity go to s[1] and s[2], where a
                    // function has them, and s[0] stays kNoSym.
                    if (fn ? !symbols({n->f[ast::SORT], n->f[ast::FUNC_SYM], n->f[ast::FUNC_ARITY]}, f.s)
                           : !symbols({n->f[ast::PRED_SYM], n->f[ast::PRED_ARITY]}, f.s + 1))
                        return false;
                    f.kids = &PyTuple_GET_ITEM(args, 0);
                    f.nkids = std::size_t(PyTuple_GET_SIZE(args));
                    break;
                }
                case ast::NOT:
                    f.kids = &n->f[ast::OPERAND];
                    f.nkids = 1;
                    break;
                default:  // Equality, the binary connectives, Forall, Exists
                    f.kids = &n->f[0];
                    f.nkids = 2;
                    break;
            }
        } else if ((kind < 0 || kind >= ast::N_NODE_KINDS) && second_order_[0]) {
            // Second-order quantifiers derive from Formula without being one of its twelve kinds.
            for (int i = 0; i < 4; ++i) {
                // The exact class is required; an instance of a class derived from one of the four
                // becomes a leaf.
                if (reinterpret_cast<PyObject *>(Py_TYPE(o)) != second_order_[i]) continue;
                Ref var(PyObject_GetAttrString(o, "variable"));
                if (!var) return false;
                // The bound predicate or function variable is stored as a symbol, not as a child,
                // which leaves the body as the only kid.
                f.s[1] = symbol(var.get());
                if (f.s[1] == kNoSym) return false;
                f.hold.reset(PyObject_GetAttrString(o, "body"));
                if (!f.hold) return false;
                // Relies on the four operators being numbered consecutively in the order of
                // second_order_, as class_of does in reverse.
                f.op = Op(int(Op::ForallPred) + i);
                f.nkids = 1;
                break;
            }
            if (f.op == Op::Opaque) id = leaf(o);
        } else {
            id = leaf(o);
        }
        // Variables and constants have their id by now. Opaque is left out because a missing id
        // there means that leaf failed.
        if (f.nkids == 0 && id == kNoId && f.op != Op::Opaque) {
            // An application without arguments.
            id = f.op == Op::FunctionApp ? store_.function(f.s[1], f.s[2], {}, f.s[0], f.cls)
                                         : store_.predicate(f.s[1], f.s[2], std::span<const Id>(), f.cls);
        }
        if (id != kNoId || f.nkids == 0) {
            if (id == kNoId) return false;
            by_object_.add(o, id);
            // by_object_ and objects_ keep bare addresses, so the object must outlive this call;
            // otherwise a new object at the same address would be taken for this one.
            seen_.push_back(Ref::borrow(o));
            remember(id, o);
            ids.push_back(id);
            return true;
        }
        stack.push_back(std::move(f));
        return true;
    };

    if (!start(root)) return kNoId;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.done < f.nkids) {
            PyObject *kid = f.kids ? f.kids[f.done] : f.hold.get();
            // Counted before the call, since a push can move the stack's storage and leave `f`
            // dangling.
            ++f.done;
            if (!start(kid)) return kNoId;  // may push: `f` is not used after this
            continue;
        }
        // A view of the last nkids ids, in field order. It must be used up before `ids` is changed
        // below.
        std::span<const Id> kids(ids.data() + ids.size() - f.nkids, f.nkids);
        Id id;
        switch (f.op) {
            case Op::FunctionApp: id = store_.function(f.s[1], f.s[2], kids, f.s[0], f.cls); break;
            case Op::PredicateApp: id = store_.predicate(f.s[1], f.s[2], kids, f.cls); break;
            case Op::Not: id = store_.negation(kids[0], f.cls); break;
            case Op::Forall: case Op::Exists: id = store_.quantifier(f.op, kids[0], kids[1], f.cls); break;
            case Op::ForallPred: case Op::ExistsPred: case Op::ForallFunc: case Op::ExistsFunc:
                id = store_.second_order(f.op, f.s[1], kids[0], f.cls);
                break;
            default: id = store_.binary(f.op, kids[0], kids[1], f.cls); break;
        }
        ids.resize(ids.size() - f.nkids);
        by_object_.add(f.o, id);
        seen_.push_back(Ref::borrow(f.o));
        remember(id, f.o);
        ids.push_back(id);
        // Dropping the frame releases `hold`; a body fetched as an attribute lives on through its
        // entry in seen_.
        stack.pop_back();
    }
    return ids.back();
}

// Returns a new reference, or null with an exception set. The children must already be in
// objects_, which is read without a check; object sees to that.
PyObject *Bridge::build(Id id) {
    const Node &n = store_[id];
    auto val = [&](Sym s) -> PyObject * {
        PyObject *v = value(s);
        if (!v) PyErr_SetString(PyExc_SystemError, "formula store: a symbol without a value");
        return v;
    };
    auto obj = [&](Id child) { return objects_[child]; };
    auto args_tuple = [&]() -> PyObject * {
        auto args = store_.args(id);
        PyObject *tuple = PyTuple_New(Py_ssize_t(args.size()));
        if (tuple)
            for (std::size_t i = 0; i < args.size(); ++i)
                PyTuple_SET_ITEM(tuple, Py_ssize_t(i), Py_NewRef(obj(args[i])));
        return tuple;
    };
    PyObject *cls = class_of(n);
    // An opaque node gives back the very value its symbol stands for.
    if (n.op == Op::Opaque) return Py_XNewRef(val(n.s[1]));
    if (n.cls == 0 && int(n.op) < ast::N_NODE_KINDS) {
        switch (n.op) {
            case Op::Variable: {
                // The chain stops at the first missing value, so a null `sort` covers a failure of
                // any of the three.
                PyObject *vid = val(n.s[1]), *kind = vid ? val(n.s[2]) : nullptr, *sort = kind ? val(n.s[0]) : nullptr;
                return sort ? api_->new_variable(vid, kind, sort) : nullptr;
            }
            case Op::Constant: {
                PyObject *name = val(n.s[1]), *sort = name ? val(n.s[0]) : nullptr;
                return sort ? api_->new_constant(name, sort) : nullptr;
            }
            case Op::FunctionApp:
            case Op::PredicateApp: {
                Ref tuple(args_tuple());
                if (!tuple) return nullptr;
                PyObject *sym = val(n.s[1]), *arity = sym ? val(n.s[2]) : nullptr;
                if (!arity) return nullptr;
                if (n.op == Op::PredicateApp) return api_->new_predicate_app(sym, arity, tuple.get());
                PyObject *sort = val(n.s[0]);
                return sort ? api_->new_function_app(sym, arity, tuple.get(), sort) : nullptr;
            }
            case Op::Not: return api_->new_not(obj(n.a));
            case Op::Forall: case Op::Exists:
                return api_->new_quantifier(int(n.op), obj(n.a), obj(n.b));
            default: return api_->new_binary(int(n.op), obj(n.a), obj(n.b));
        }
    }
    // Derived classes and second-order quantifiers: called like the class
    // itself, with keywords.
    Ref kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    // False for a null value as well as for a failed insertion, so the && chains below stop at the
    // first error.
    auto put = [&](const char *name, PyObject *v) { return v && PyDict_SetItemString(kwargs.get(), name, v) == 0; };
    bool ok = true;
    switch (n.op) {
        case Op::Variable: ok = put("id", val(n.s[1])) && put("kind", val(n.s[2])) && put("sort", val(n.s[0])); break;
        case Op::Constant: ok = put("name", val(n.s[1])) && put("sort", val(n.s[0])); break;
        case Op::FunctionApp:
        case Op::PredicateApp: {
            Ref tuple(args_tuple());
            if (!tuple) return nullptr;
            bool fn = n.op == Op::FunctionApp;
            ok = put(fn ? "func" : "pred", val(n.s[1])) && put("arity", val(n.s[2])) && put("args", tuple.get()) &&
                 (!fn || put("return_sort", val(n.s[0])));
            break;
        }
        case Op::Not: ok = put("operand", obj(n.a)); break;
        case Op::Forall: case Op::Exists: ok = put("variable", obj(n.a)) && put("body", obj(n.b)); break;
        case Op::ForallPred: case Op::ExistsPred: case Op::ForallFunc: case Op::ExistsFunc:
            // The body of a second-order quantifier is in `b`, as for Forall and Exists, while its
            // variable comes from a symbol.
            ok = put("variable", val(n.s[1])) && put("body", obj(n.b));
            break;
        default: ok = put("left", obj(n.a)) && put("right", obj(n.b)); break;
    }
    if (!ok) return nullptr;
    Ref empty(PyTuple_New(0));
    // A derived class must therefore accept these field names as keywords; anything else its
    // instances held is not passed on.
    return empty ? PyObject_Call(cls, empty.get(), kwargs.get()) : nullptr;
}

// Returns a borrowed reference, which the bridge keeps alive. A node stays on the stack until its
// children have objects and is then built on a later visit. After a failure the parts already
// built stay in objects_, so another call goes on from them.
PyObject *Bridge::object(Id root) {
    if (root < objects_.size() && objects_[root]) return objects_[root];
    std::vector<Id> stack{root};
    std::vector<Id> kids;
    while (!stack.empty()) {
        if (!tick()) return nullptr;
        Id id = stack.back();
        // A node can be on the stack more than once: f(x, x) pushes x twice, and the second copy
        // is dropped here.
        if (id < objects_.size() && objects_[id]) {
            stack.pop_back();
            continue;
        }
        store_.children(id, kids);
        bool ready = true;
        for (Id k : kids)
            if (k >= objects_.size() || !objects_[k]) {
                stack.push_back(k);
                ready = false;
            }
        if (!ready) continue;
        Ref o(build(id));
        if (!o) return nullptr;
        // Not entered in by_object_, so interning a built object later walks it like a new one.
        remember(id, o.get());
        built_.push_back(std::move(o));
        stack.pop_back();
    }
    return objects_[root];
}

}  // namespace morvane::store
