#include "prover/engine/render.hpp"

#include <algorithm>
#include <unordered_set>

#include "kit/stack.hpp"

namespace morvane::prover {

std::vector<ProofStep> refutation(const Prover &prover) {
    const std::vector<std::uint32_t> order = prover.proof();
    std::unordered_map<std::uint32_t, std::uint32_t> number;
    std::vector<ProofStep> steps;
    steps.reserve(order.size());
    for (std::uint32_t c : order) {
        const Clause &clause = prover.clauses()[c];
        ProofStep step{c, clause.rule, {0, 0}};
        int n = 0;
        for (std::uint32_t p : clause.parents)
            if (p != kNoClause) step.parents[n++] = number.at(p);
        steps.push_back(step);
        number[c] = std::uint32_t(steps.size());
    }
    return steps;
}

bool ProofText::unnamed(std::span<const ProofStep> steps, std::vector<Sym> &out) {
    // The texts walk each term in pre-order; a walk that takes every node
    // once meets the symbols in the same order.
    std::unordered_set<Id> seen;
    std::unordered_set<Sym> listed;
    std::vector<Id> stack;
    auto symbol = [&](Sym s) {
        if (!made_.count(s) && listed.insert(s).second) out.push_back(s);
    };
    for (const ProofStep &step : steps) {
        for (const Literal &l : clauses_.literals(step.clause)) {
            stack.assign(1, l.atom);
            while (!stack.empty()) {
                if (!budget_.work()) return false;
                const Id t = stack.back();
                stack.pop_back();
                if (!seen.insert(t).second) continue;
                const store::Node &n = terms_[t];
                switch (n.op) {
                    case Op::Variable: continue;
                    case Op::Constant: symbol(n.s[1]); continue;
                    case Op::Equality:
                        stack.push_back(n.b);
                        stack.push_back(n.a);
                        continue;
                    default: break;
                }
                symbol(n.s[1]);
                auto args = terms_.store().args(t);
                for (std::size_t i = args.size(); i-- > 0;) stack.push_back(args[i]);
            }
        }
    }
    return true;
}

const std::string &ProofText::name_of(Sym s) {
    if (auto it = made_.find(s); it != made_.end()) return it->second;
    return names_[s];
}

bool ProofText::clause(std::uint32_t c, std::string &out) {
    out.clear();
    auto lits = clauses_.literals(c);
    if (lits.empty()) {
        out = "$false";
        return true;
    }
    for (std::size_t i = 0; i < lits.size(); ++i) {
        if (i) out += " | ";
        if (!lits[i].positive) out += "~";
        if (!term(lits[i].atom, out)) return false;
    }
    return true;
}

bool ProofText::term(Id t, std::string &out) {
    if (stack_exhausted()) return budget_.stop(Outcome::TooDeep);
    if (!budget_.work()) return false;
    const store::Node &n = terms_[t];
    switch (n.op) {
        case Op::Variable:
            out += "X" + std::to_string(terms_.var_index(t));
            return true;
        case Op::Constant: out += name_of(n.s[1]); return true;
        case Op::Equality: {
            const Id a = n.a, b = n.b;
            if (!term(a, out)) return false;
            out += " = ";
            return term(b, out);
        }
        default: break;
    }
    out += name_of(n.s[1]);
    auto span = terms_.store().args(t);
    const std::vector<Id> args(span.begin(), span.end());
    if (args.empty()) return true;
    out += "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        if (!term(args[i], out)) return false;
    }
    out += ")";
    return true;
}

}  // namespace morvane::prover
