// The intuitionistic decision of ipc.hpp.
#include "constructive/tornel/ipc.hpp"

namespace morvane::tornel {

using sat::Lit;
using sat::Var;

// The variable of `id`, its definition added to the solver on first use
// (children before parents, with an explicit stack).
Var Intuitionistic::var_of(Id id) {
    if (var_.size() < table_.size()) {
        var_.resize(table_.size(), -1);
        imp_of_.resize(table_.size(), -1);
        mark_.resize(table_.size(), 0);
    }
    if (var_[id] >= 0) return var_[id];
    stack_.assign(1, id);
    while (!stack_.empty()) {
        const Id t = stack_.back();
        if (var_[t] >= 0) {
            stack_.pop_back();
            continue;
        }
        const auto &e = table_[t];
        if (e.shape == Shape::Leaf) {
            const Var x = solver_.new_var();
            var_[t] = x;
            stack_.pop_back();
            if (e.flags & FALSUM) solver_.add_clause(std::initializer_list<Lit>{Lit::neg(x)});
            if (e.flags & VERUM) solver_.add_clause(std::initializer_list<Lit>{Lit::pos(x)});
            continue;
        }
        const Var l = var_[e.left], r = var_[e.right];
        if (l < 0 || r < 0) {
            if (l < 0) stack_.push_back(e.left);
            if (r < 0) stack_.push_back(e.right);
            continue;
        }
        stack_.pop_back();
        const Var x = solver_.new_var();
        var_[t] = x;
        switch (e.shape) {
            case Shape::And:  // x -> l, x -> r, l & r -> x
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(x), Lit::pos(l)});
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(x), Lit::pos(r)});
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(l), Lit::neg(r), Lit::pos(x)});
                break;
            case Shape::Or:  // x -> l | r, l -> x, r -> x
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(x), Lit::pos(l), Lit::pos(r)});
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(l), Lit::pos(x)});
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(r), Lit::pos(x)});
                break;
            default:  // x & l -> r, r -> x, and (l -> r) -> x
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(x), Lit::neg(l), Lit::pos(r)});
                solver_.add_clause(std::initializer_list<Lit>{Lit::neg(r), Lit::pos(x)});
                imp_of_[t] = std::int32_t(imps_.size());
                imps_.push_back(Implication{l, r, x});
                break;
        }
    }
    return var_[id];
}

// Marks the subformulas of the sequent with the polarities they occur in,
// collecting their variables and the implication clauses to check.
void Intuitionistic::collect(std::span<const Id> ants, Id goal) {
    for (Id id : marked_) mark_[id] = 0;
    marked_.clear();
    vars_.clear();
    needed_.clear();
    struct Item {
        Id id;
        std::uint8_t side;  // 1: needs x -> F (antecedent side), 2: needs F -> x
    };
    std::vector<Item> todo;
    for (Id a : ants) todo.push_back(Item{a, 1});
    todo.push_back(Item{goal, 2});
    while (!todo.empty()) {
        const Item it = todo.back();
        todo.pop_back();
        std::uint8_t &m = mark_[it.id];
        if (m & it.side) continue;
        if (!m) {
            marked_.push_back(it.id);
            vars_.push_back(var_[it.id]);
        }
        m |= it.side;
        const auto &e = table_[it.id];
        if (e.shape == Shape::Leaf) continue;
        if (e.shape == Shape::Imp) {
            if (it.side == 2) needed_.push_back(imp_of_[it.id]);
            todo.push_back(Item{e.left, std::uint8_t(3 - it.side)});
        } else {
            todo.push_back(Item{e.left, it.side});
        }
        todo.push_back(Item{e.right, it.side});
    }
}

sat::Result Intuitionistic::solve(std::vector<Lit> &assumptions) {
    ++sat_calls_;
    return solver_.solve(assumptions);
}

// Whether a world at or above `w` (its descendants: they include it) makes
// a true and b false.
bool Intuitionistic::witnessed(std::int32_t w, const Implication &imp) const {
    std::vector<std::int32_t> todo{w};
    while (!todo.empty()) {
        const World &x = worlds_[std::size_t(todo.back())];
        todo.pop_back();
        if (x.value[std::size_t(imp.a)] && !x.value[std::size_t(imp.b)]) return true;
        todo.insert(todo.end(), x.children.begin(), x.children.end());
    }
    return false;
}

Intuitionistic::Answer Intuitionistic::decide(std::span<const Id> ants, Id goal) {
    for (Id a : ants) var_of(a);
    var_of(goal);
    collect(ants, goal);
    const Var g = var_[goal];
    for (;;) {
        // The root world: the antecedents true, the goal false.
        assume_.clear();
        for (Id a : ants) assume_.push_back(Lit::pos(var_[a]));
        assume_.push_back(Lit::neg(g));
        sat::Result r = solve(assume_);
        if (r == sat::Result::Unknown) return Answer::Stopped;
        if (r == sat::Result::Unsat) return Answer::Derivable;
        worlds_.clear();
        worlds_.push_back(World{solver_.model(), -1, {}});
        bool restart = false;
        for (std::size_t w = 0; w < worlds_.size() && !restart; ++w) {
            bool listed = false;  // the true variables of w in `true_`
            for (std::int32_t k : needed_) {
                const Implication imp = imps_[std::size_t(k)];
                const auto &value = worlds_[w].value;
                if (value[std::size_t(imp.c)] || value[std::size_t(imp.a)]) continue;
                if (witnessed(std::int32_t(w), imp)) continue;
                if (!listed) {
                    true_.clear();
                    for (Var v : vars_)
                        if (value[std::size_t(v)]) true_.push_back(Lit::pos(v));
                    listed = true;
                }
                assume_.assign(true_.begin(), true_.end());
                assume_.push_back(Lit::pos(imp.a));
                assume_.push_back(Lit::neg(imp.b));
                r = solve(assume_);
                if (r == sat::Result::Unknown) return Answer::Stopped;
                if (r == sat::Result::Sat) {
                    if (restart) break;  // w is refuted: a world above it is of no use
                    worlds_[w].children.push_back(std::int32_t(worlds_.size()));
                    worlds_.push_back(World{solver_.model(), std::int32_t(w), {}});
                    continue;
                }
                // The core's atoms of w entail a -> b, hence c.
                assume_.clear();
                for (Lit p : solver_.core())
                    if (!p.negative() && p.var() != imp.a) assume_.push_back(~p);
                assume_.push_back(Lit::pos(imp.c));
                solver_.add_clause(assume_);
                ++learnt_;
                restart = true;
                // A clause of c alone (a -> b holds outright) holds at every
                // world: the round goes on while w's implications teach such
                // facts, and ends at the first clause that speaks of w.
                if (assume_.size() > 1) break;
            }
        }
        if (!restart) return Answer::NotDerivable;
    }
}

}  // namespace morvane::tornel
