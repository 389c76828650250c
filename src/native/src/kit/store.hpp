// A formula store: terms and formulas of every node kind, hash-consed to
// dense ids.
//
// The store knows nothing of Python.  Engines work on its ids: equal
// structure is the same id, so comparing two formulas is comparing two
// integers and a formula that occurs at many places is stored once.  The
// leaves of the structure are symbols (`Sym`): names, sorts, variable ids,
// arities and opaque values, told apart by whoever hands them out (the
// Python bridge, kit/bridge.hpp, hands out one symbol per value up to the
// interpreter's equality; an engine may draw fresh ones of its own).
//
//   Store s;
//   Sym p = s.new_symbol(), zero = s.new_symbol();
//   Id a = s.predicate(p, zero, {});
//   Id f = s.binary(Op::Implies, a, a);          // a => a
//   assert(s.binary(Op::Implies, a, a) == f);    // made once
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace morvane::store {

using Id = std::uint32_t;
using Sym = std::uint32_t;
inline constexpr Id kNoId = ~Id(0);
inline constexpr Sym kNoSym = ~Sym(0);

// Node operators.  The first twelve follow the formula model's node kinds
// (kit/node.hpp), the next four the second-order quantifiers in the
// visitors' handler order; `Opaque` stands for any other value, known only
// by its symbol.
enum class Op : std::uint8_t {
    Variable, Constant, FunctionApp, PredicateApp, Equality,
    Not, And, Or, Implies, Iff, Forall, Exists,
    ForallPred, ExistsPred, ForallFunc, ExistsFunc,
    Opaque,
};
inline constexpr int kOps = 17;

inline bool is_term_op(Op op) { return op <= Op::FunctionApp; }
inline bool is_binary_op(Op op) { return op >= Op::Equality && op <= Op::Iff && op != Op::Not; }
inline bool is_quantifier_op(Op op) { return op == Op::Forall || op == Op::Exists; }
inline bool is_second_order_op(Op op) { return op >= Op::ForallPred && op <= Op::ExistsFunc; }

// Node flags, computed when a node is made.
enum Flag : std::uint8_t {
    HAS_VARIABLE = 1,    // a Variable node occurs in it (free or bound)
    HAS_QUANTIFIER = 2,  // a first- or second-order quantifier occurs in it
};

// One node.  Which fields mean what:
//   Variable      s[0] sort, s[1] id, s[2] kind
//   Constant      s[0] sort, s[1] name
//   FunctionApp   s[0] sort (the return sort), s[1] function symbol, s[2] arity; args
//   PredicateApp  s[1] predicate symbol, s[2] arity; args
//   Equality, And, Or, Implies, Iff   a left, b right
//   Not           a operand
//   Forall, Exists                    a variable (a Variable id), b body
//   ForallPred .. ExistsFunc          s[1] the bound symbol, b body
//   Opaque        s[1] the value
// `cls` tells nodes of the same operator but of different classes apart
// (0 is the plain class of the operator; the bridge numbers subclasses).
struct Node {
    Op op;
    std::uint8_t flags;
    std::uint16_t cls;
    Sym s[3];
    Id a, b;  // children; for applications: first index into the argument pool, count
};

class Store {
  public:
    Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // A symbol nobody else has.
    Sym new_symbol() { return next_symbol_++; }
    Sym symbols() const { return next_symbol_; }

    // Constructors: each returns the one id of that structure.
    Id variable(Sym sort, Sym id, Sym kind, std::uint16_t cls = 0);
    Id constant(Sym sort, Sym name, std::uint16_t cls = 0);
    Id function(Sym symbol, Sym arity, std::span<const Id> args, Sym sort, std::uint16_t cls = 0);
    Id predicate(Sym symbol, Sym arity, std::span<const Id> args, std::uint16_t cls = 0);
    Id predicate(Sym symbol, Sym arity, std::initializer_list<Id> args, std::uint16_t cls = 0) {
        return predicate(symbol, arity, std::span<const Id>(args.begin(), args.size()), cls);
    }
    Id negation(Id operand, std::uint16_t cls = 0);
    // op is Equality, And, Or, Implies or Iff
    Id binary(Op op, Id left, Id right, std::uint16_t cls = 0);
    // op is Forall or Exists
    Id quantifier(Op op, Id variable, Id body, std::uint16_t cls = 0);
    // op is one of the four second-order quantifiers
    Id second_order(Op op, Sym bound, Id body, std::uint16_t cls = 0);
    Id opaque(Sym value, std::uint16_t cls = 0);

    // The same node with other children (arguments for applications),
    // keeping operator, class and symbols.  `children` has as many entries
    // as the node has children (for quantifiers: variable, body; for
    // second-order quantifiers: body).
    Id rebuild(Id id, std::span<const Id> children);

    const Node &operator[](Id id) const { return nodes_[id]; }
    Op op(Id id) const { return nodes_[id].op; }
    std::size_t size() const { return nodes_.size(); }

    // Arguments of an application (empty for other nodes).
    std::span<const Id> args(Id id) const {
        const Node &n = nodes_[id];
        if (n.op != Op::FunctionApp && n.op != Op::PredicateApp) return {};
        return {pool_.data() + n.a, n.b};
    }
    // Children in field order: arguments of applications; left, right;
    // operand; variable, body; body of a second-order quantifier.
    // `out` is cleared first.
    void children(Id id, std::vector<Id> &out) const;
    std::size_t child_count(Id id) const;

    std::size_t memory_bytes() const;

  private:
    Id intern(const Node &n, std::span<const Id> args);
    void grow();
    std::uint64_t hash_of(const Node &n, std::span<const Id> args) const;
    bool same(Id id, const Node &n, std::span<const Id> args) const;

    std::vector<Node> nodes_;
    std::vector<Id> pool_;     // arguments of applications
    std::vector<Id> table_;    // open addressing, kNoId for empty
    std::vector<std::uint32_t> hashes_;  // low bits of each node's hash, to probe without rehashing
    Sym next_symbol_ = 0;
};

}  // namespace morvane::store
