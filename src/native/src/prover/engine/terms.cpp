/*
 * Gives the engine weights and variable indices for formula store nodes. They sit in a table
 * indexed by node id, which grow() extends to the store's current size when a lookup meets an id
 * past its end. Clause variable symbols are made on demand, and long walks charge the budget
 * through walked().
 */
#include "prover/engine/terms.hpp"

#include <algorithm>

namespace morvane::prover {

Terms::Terms(Store &store, Budget &budget) : store_(store), var_kind_(store.new_symbol()), budget_(budget) {}

Id Terms::variable(std::uint32_t index, Sym sort) {
    // One symbol serves an index in every sort. It enters var_index_ before any node uses it,
    // because grow() looks it up with at(), which throws on a missing key.
    while (var_syms_.size() <= index) {
        Sym s = store_.new_symbol();
        var_index_.emplace(s, std::uint32_t(var_syms_.size()));
        var_syms_.push_back(s);
    }
    return store_.variable(sort, var_syms_[index], var_kind_);
}

Sym Terms::arity_symbol(std::uint32_t n) {
    while (arity_syms_.size() <= n) arity_syms_.push_back(store_.new_symbol());
    return arity_syms_[n];
}

void Terms::walked(std::uint32_t nodes) {
    // Even a tiny count costs one unit, and a full batch of kNodesPerUnit costs two.
    if (!budget_.work(1 + nodes / kNodesPerUnit)) throw Halted{};
}

void Terms::variables(Id t, std::vector<Id> &out) {
    walk_.clear();
    walk_.push_back(t);
    Id pair[2];
    // Long walks are counted by the batch, outside the loop over terms.
    for (;;) {
        for (std::uint32_t n = 0; n < kNodesPerUnit; ++n) {
            if (walk_.empty()) return;
            Id u = walk_.back();
            walk_.pop_back();
            if (ground(u)) continue;
            if (is_var(u)) {
                out.push_back(u);
                continue;
            }
            // The last argument is popped first, so variables come out right to left.
            for (Id a : args(u, pair)) walk_.push_back(a);
        }
        walked(kNodesPerUnit);
    }
}

void Terms::grow() {
    // Children are made before their parents, so one pass in id order sees
    // every child's entry before it is needed.
    std::size_t from = info_.size(), to = store_.size();
    info_.resize(to);
    for (std::size_t i = from; i < to; ++i) {
        const store::Node &n = store_[Id(i)];
        Info info{1, -1};
        switch (n.op) {
            case Op::Variable:
                if (n.s[2] == var_kind_) info.var = std::int32_t(var_index_.at(n.s[1]));
                break;
            case Op::FunctionApp:
            case Op::PredicateApp:
                // Summed in 64 bits and capped, so a huge term saturates instead of wrapping to a
                // small weight; f(x, c) weighs 1 + 1 + 1 = 3.
                for (Id a : store_.args(Id(i))) info.weight = std::min<std::uint64_t>(0xFFFFFFF0u, std::uint64_t(info.weight) + info_[a].weight);
                break;
            case Op::Equality:
                info.weight = std::min<std::uint64_t>(0xFFFFFFF0u, std::uint64_t(1) + info_[n.a].weight + info_[n.b].weight);
                break;
            default:
                break;
        }
        info_[i] = info;
    }
}

}  // namespace morvane::prover
