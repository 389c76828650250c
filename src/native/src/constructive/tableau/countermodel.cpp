#include "constructive/tableau/countermodel.hpp"

#include <unordered_map>

namespace morvane::tableau {

namespace {

using Bits = std::vector<std::uint64_t>;

bool test(const Bits &b, std::uint32_t i) { return b[i >> 6] >> (i & 63) & 1; }
void set(Bits &b, std::uint32_t i) { b[i >> 6] |= std::uint64_t(1) << (i & 63); }

}  // namespace

Model model_of(const Branch &branch, const Formulas &formulas) {
    Model m;
    m.worlds = branch.world_count();
    const std::size_t words = (m.worlds + 63) / 64;
    // Closure of the relation (the branch keeps it transitive already; the
    // closure costs little and takes nothing for granted).
    std::vector<Bits> reach(m.worlds, Bits(words, 0));
    for (World w = 0; w < m.worlds; ++w) {
        set(reach[w], w);
        for (World v : branch.successors(w)) set(reach[w], v);
    }
    for (World k = 0; k < m.worlds; ++k)
        for (World i = 0; i < m.worlds; ++i)
            if (test(reach[i], k))
                for (std::size_t j = 0; j < words; ++j) reach[i][j] |= reach[k][j];
    m.successors.resize(m.worlds);
    for (World w = 0; w < m.worlds; ++w)
        for (World v = 0; v < m.worlds; ++v)
            if (test(reach[w], v)) m.successors[w].push_back(v);
    // Valuations: the atoms true at a world go up to every world above it.
    m.atoms.resize(m.worlds);
    std::vector<Bits> seen(m.worlds);
    for (World w = 0; w < m.worlds; ++w) {
        for (const Branch::Item &it : branch.items(true, w)) {
            const std::uint8_t flags = formulas[it.formula].flags;
            if (formulas[it.formula].shape != Shape::Leaf || !(flags & ATOMIC) || (flags & (FALSUM | VERUM)))
                continue;
            for (World v : m.successors[w]) {
                Bits &s = seen[v];
                if (s.empty()) s.assign((formulas.size() + 63) / 64, 0);
                if (test(s, it.formula)) continue;
                set(s, it.formula);
                m.atoms[v].push_back(it.formula);
            }
        }
    }
    return m;
}

bool falsifies(const Model &model, const Formulas &formulas, std::span<const Id> premises, Id target) {
    const std::uint32_t n = model.worlds;
    const std::size_t words = (n + 63) / 64;
    std::vector<Bits> succ(n, Bits(words, 0));
    for (World w = 0; w < n; ++w)
        for (World v : model.successors[w]) set(succ[w], v);
    std::unordered_map<Id, Bits> atoms;  // atom -> worlds whose valuation holds it
    for (World w = 0; w < n; ++w)
        for (Id a : model.atoms[w]) {
            Bits &b = atoms[a];
            if (b.empty()) b.assign(words, 0);
            set(b, w);
        }

    // The worlds forcing each formula, children before parents (iterative:
    // formulas may be deeper than the stack).
    std::unordered_map<Id, Bits> forced;
    auto forced_at = [&](Id f) -> const Bits & { return forced.at(f); };
    // Worlds w all of whose successors are in `ok`.
    auto box = [&](const Bits &ok) {
        Bits out(words, 0);
        for (World w = 0; w < n; ++w) {
            bool all = true;
            for (std::size_t j = 0; j < words && all; ++j) all = (succ[w][j] & ~ok[j]) == 0;
            if (all) set(out, w);
        }
        return out;
    };
    auto implication = [&](const Bits &a, const Bits &b) {
        Bits ok(words);
        for (std::size_t j = 0; j < words; ++j) ok[j] = ~a[j] | b[j];
        return box(ok);
    };
    auto evaluate = [&](Id root) {
        std::vector<std::pair<Id, bool>> stack{{root, false}};
        while (!stack.empty()) {
            auto [f, ready] = stack.back();
            stack.pop_back();
            if (forced.count(f)) continue;
            const Formulas::Entry &e = formulas[f];
            if (!ready && e.shape != Shape::Leaf) {
                stack.push_back({f, true});
                if (e.right != kNone) stack.push_back({e.right, false});
                stack.push_back({e.left, false});
                continue;
            }
            Bits b(words, 0);
            switch (e.shape) {
                case Shape::Leaf:
                    if (e.flags & FALSUM) break;
                    if (e.flags & VERUM) {
                        for (World w = 0; w < n; ++w) set(b, w);
                    } else if (auto it = atoms.find(f); it != atoms.end()) {
                        b = it->second;
                    }
                    break;
                case Shape::Not: {
                    Bits none(words);
                    const Bits &a = forced_at(e.left);
                    for (std::size_t j = 0; j < words; ++j) none[j] = ~a[j];
                    b = box(none);
                    break;
                }
                case Shape::And:
                case Shape::Or: {
                    const Bits &l = forced_at(e.left), &r = forced_at(e.right);
                    for (std::size_t j = 0; j < words; ++j) b[j] = e.shape == Shape::And ? l[j] & r[j] : l[j] | r[j];
                    break;
                }
                case Shape::Imp:
                    b = implication(forced_at(e.left), forced_at(e.right));
                    break;
                case Shape::Iff: {
                    const Bits &l = forced_at(e.left), &r = forced_at(e.right);
                    Bits one = implication(l, r), two = implication(r, l);
                    for (std::size_t j = 0; j < words; ++j) b[j] = one[j] & two[j];
                    break;
                }
            }
            forced.emplace(f, std::move(b));
        }
        return test(forced.at(root), 0);
    };
    for (Id p : premises)
        if (!evaluate(p)) return false;
    return !evaluate(target);
}

}  // namespace morvane::tableau
