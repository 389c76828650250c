/*
 * Keeps expression nodes in flat arrays and gives structurally equal nodes the same Id, so
 * comparing two Ids of one store compares whole trees. The builders and rebuild() fill in a
 * prototype Node and pass it to intern(), which finds an equal node through a hash table or
 * appends a new one. Children must be interned before their parent, because its key holds their
 * Ids and its flags are gathered from theirs. Nodes are not removed, and an Id is an index into
 * both nodes_ and hashes_.
 */
#include "kit/store.hpp"

#include <cassert>
#include <cstring>

#include "kit/hash.hpp"

namespace morvane::store {

namespace {

// Gives only what the operator itself contributes; intern() adds the children's flags.
// Second-order binders count as quantifiers too.
inline std::uint8_t flags_of_op(Op op) {
    if (op == Op::Variable) return HAS_VARIABLE;
    if (is_quantifier_op(op) || is_second_order_op(op)) return HAS_QUANTIFIER;
    return 0;
}

}  // namespace

// The size must be a power of two, since slots are picked with `size - 1` as a mask. kNoId marks
// an empty slot.
Store::Store() : table_(64, kNoId) {}

// Must depend on exactly the fields that same() compares, or equal nodes could be stored twice.
// Applications hash their arguments instead of `a` and `b`, which hold a pool offset and a length
// once stored and so are not part of the key. The last step folds high bits into the low ones,
// which pick the slot.
std::uint64_t Store::hash_of(const Node &n, std::span<const Id> args) const {
    std::uint64_t h = hash_combine(std::uint64_t(n.op) | (std::uint64_t(n.cls) << 8), n.s[0]);
    h = hash_combine(h, n.s[1]);
    h = hash_combine(h, n.s[2]);
    if (n.op == Op::FunctionApp || n.op == Op::PredicateApp) {
        for (Id a : args) h = hash_combine(h, a);
        h = hash_combine(h, args.size());
    } else {
        h = hash_combine(h, n.a);
        h = hash_combine(h, n.b);
    }
    return h ^ (h >> 29);
}

// `cls` is part of the identity: the same expression with another `cls` is another node. Flags are
// left out because they follow from the rest.
bool Store::same(Id id, const Node &n, std::span<const Id> args) const {
    const Node &m = nodes_[id];
    if (m.op != n.op || m.cls != n.cls || m.s[0] != n.s[0] || m.s[1] != n.s[1] || m.s[2] != n.s[2]) return false;
    if (n.op == Op::FunctionApp || n.op == Op::PredicateApp) {
        if (m.b != args.size()) return false;
        return args.empty() || std::memcmp(pool_.data() + m.a, args.data(), args.size() * sizeof(Id)) == 0;
    }
    return m.a == n.a && m.b == n.b;
}

// Reinserts each id without comparing nodes, as stored nodes are already distinct. hashes_ keeps
// only the low 32 bits, which give the same slot as the full hash in intern() as long as the table
// has at most 2^32 slots.
void Store::grow() {
    std::vector<Id> bigger(table_.size() * 2, kNoId);
    std::size_t mask = bigger.size() - 1;
    for (Id id = 0; id < nodes_.size(); ++id) {
        std::size_t i = hashes_[id] & mask;
        while (bigger[i] != kNoId) i = (i + 1) & mask;
        bigger[i] = id;
    }
    table_.swap(bigger);
}

Id Store::intern(const Node &proto, std::span<const Id> args) {
    // Arguments taken from the pool itself must survive its growth.
    std::vector<Id> copy;
    if (!args.empty() && args.data() >= pool_.data() && args.data() < pool_.data() + pool_.size()) {
        copy.assign(args.begin(), args.end());
        args = copy;
    }
    std::uint64_t h = hash_of(proto, args);
    std::size_t mask = table_.size() - 1;
    std::size_t i = std::size_t(h) & mask;
    // Linear probing ends because at least half of the slots are empty. The stored hash is
    // compared first to avoid most full comparisons. When nothing matches, `i` is left at the
    // empty slot that the new id takes below.
    for (Id id; (id = table_[i]) != kNoId; i = (i + 1) & mask)
        if (hashes_[id] == std::uint32_t(h) && same(id, proto, args)) return id;
    Id id = Id(nodes_.size());
    Node n = proto;
    n.flags = flags_of_op(n.op);
    if (n.op == Op::FunctionApp || n.op == Op::PredicateApp) {
        n.a = Id(pool_.size());
        n.b = Id(args.size());
        pool_.insert(pool_.end(), args.begin(), args.end());
        for (Id a : args) n.flags |= nodes_[a].flags;
    } else if (n.op == Op::Not) {
        n.flags |= nodes_[n.a].flags;
    } else if (is_binary_op(n.op) || is_quantifier_op(n.op)) {
        // A quantifier's variable is a child here, so a bound variable sets HAS_VARIABLE as well:
        // the flag does not mean that a variable is free.
        n.flags |= nodes_[n.a].flags | nodes_[n.b].flags;
    } else if (is_second_order_op(n.op)) {
        // Only `b` is a child; `a` is a placeholder 0, and reading it would mix in the flags of
        // the unrelated node 0.
        n.flags |= nodes_[n.b].flags;
    }
    nodes_.push_back(n);
    hashes_.push_back(std::uint32_t(h));
    table_[i] = id;
    // Runs after all arrays have the new node, since grow() rebuilds the table from them. With 64
    // slots, the 32nd node still fits (64 > 64 is false) and the 33rd doubles the table to 128.
    if (nodes_.size() * 2 > table_.size()) grow();
    return id;
}

Id Store::variable(Sym sort, Sym id, Sym kind, std::uint16_t cls) {
    return intern(Node{Op::Variable, 0, cls, {sort, id, kind}, 0, 0}, {});
}

Id Store::constant(Sym sort, Sym name, std::uint16_t cls) {
    return intern(Node{Op::Constant, 0, cls, {sort, name, kNoSym}, 0, 0}, {});
}

Id Store::function(Sym symbol, Sym arity, std::span<const Id> args, Sym sort, std::uint16_t cls) {
    return intern(Node{Op::FunctionApp, 0, cls, {sort, symbol, arity}, 0, 0}, args);
}

Id Store::predicate(Sym symbol, Sym arity, std::span<const Id> args, std::uint16_t cls) {
    return intern(Node{Op::PredicateApp, 0, cls, {kNoSym, symbol, arity}, 0, 0}, args);
}

Id Store::negation(Id operand, std::uint16_t cls) {
    return intern(Node{Op::Not, 0, cls, {kNoSym, kNoSym, kNoSym}, operand, 0}, {});
}

Id Store::binary(Op op, Id left, Id right, std::uint16_t cls) {
    assert(is_binary_op(op));
    return intern(Node{op, 0, cls, {kNoSym, kNoSym, kNoSym}, left, right}, {});
}

Id Store::quantifier(Op op, Id variable, Id body, std::uint16_t cls) {
    assert(is_quantifier_op(op));
    return intern(Node{op, 0, cls, {kNoSym, kNoSym, kNoSym}, variable, body}, {});
}

// The bound symbol is stored in s[1] and not as a child node.
Id Store::second_order(Op op, Sym bound, Id body, std::uint16_t cls) {
    assert(is_second_order_op(op));
    return intern(Node{op, 0, cls, {kNoSym, bound, kNoSym}, 0, body}, {});
}

Id Store::opaque(Sym value, std::uint16_t cls) {
    return intern(Node{Op::Opaque, 0, cls, {kNoSym, value, kNoSym}, 0, 0}, {});
}

// Must agree with children() and rebuild() on which operators have children and how many.
std::size_t Store::child_count(Id id) const {
    const Node &n = nodes_[id];
    switch (n.op) {
        case Op::FunctionApp: case Op::PredicateApp: return n.b;
        case Op::Not: return 1;
        case Op::Equality: case Op::And: case Op::Or: case Op::Implies: case Op::Iff:
        case Op::Forall: case Op::Exists: return 2;
        case Op::ForallPred: case Op::ExistsPred: case Op::ForallFunc: case Op::ExistsFunc: return 1;
        default: return 0;
    }
}

// Replaces what `out` held. For an application with a = 10 and b = 2 it copies pool_[10] and
// pool_[11], so the result stays valid when the pool grows later.
void Store::children(Id id, std::vector<Id> &out) const {
    out.clear();
    const Node &n = nodes_[id];
    switch (n.op) {
        case Op::FunctionApp: case Op::PredicateApp:
            out.assign(pool_.begin() + n.a, pool_.begin() + n.a + n.b);
            break;
        case Op::Not: out.push_back(n.a); break;
        case Op::Equality: case Op::And: case Op::Or: case Op::Implies: case Op::Iff:
        case Op::Forall: case Op::Exists:
            out.push_back(n.a);
            out.push_back(n.b);
            break;
        case Op::ForallPred: case Op::ExistsPred: case Op::ForallFunc: case Op::ExistsFunc:
            out.push_back(n.b);
            break;
        default: break;
    }
}

// `kids` must be in the order children() gives, with at least as many entries as a fixed-size
// operator reads. The node is copied first, because intern() may move nodes_ while it still uses
// its prototype. Unchanged children lead back to the same id, and symbols and `cls` are kept. An
// application takes its new length from `kids`, but its arity symbol stays as it was.
Id Store::rebuild(Id id, std::span<const Id> kids) {
    Node n = nodes_[id];
    switch (n.op) {
        case Op::FunctionApp: case Op::PredicateApp:
            return intern(n, kids);
        case Op::Not:
            n.a = kids[0];
            return intern(n, {});
        case Op::Equality: case Op::And: case Op::Or: case Op::Implies: case Op::Iff:
        case Op::Forall: case Op::Exists:
            n.a = kids[0];
            n.b = kids[1];
            return intern(n, {});
        case Op::ForallPred: case Op::ExistsPred: case Op::ForallFunc: case Op::ExistsFunc:
            n.b = kids[0];
            return intern(n, {});
        default:
            return id;
    }
}

// Counts reserved capacity rather than used entries, so the figure can jump when an array
// reallocates.
std::size_t Store::memory_bytes() const {
    return nodes_.capacity() * sizeof(Node) + pool_.capacity() * sizeof(Id) + table_.capacity() * sizeof(Id) +
           hashes_.capacity() * sizeof(std::uint32_t);
}

}  // namespace morvane::store
