#include "constructive/tableau/countermodel.hpp"

#include <algorithm>
#include <bit>

namespace morvane::tableau {

namespace {

using Bits = std::vector<std::uint64_t>;

bool test(const Bits &b, std::uint32_t i) { return b[i >> 6] >> (i & 63) & 1; }
void set(Bits &b, std::uint32_t i) { b[i >> 6] |= std::uint64_t(1) << (i & 63); }
bool test_at(const std::uint64_t *b, std::uint32_t i) { return b[i >> 6] >> (i & 63) & 1; }

}  // namespace

bool closure(std::uint32_t n, std::span<const std::pair<World, World>> edges,
             std::vector<std::vector<World>> &successors, Budget &budget) {
    const std::size_t words = (std::size_t(n) + 63) / 64;
    std::vector<Bits> reach(n, Bits(words, 0));
    for (World w = 0; w < n; ++w) set(reach[w], w);
    const bool upward = std::all_of(edges.begin(), edges.end(), [](auto e) { return e.first <= e.second; });
    if (upward) {
        // Every pair goes from a world to one numbered no lower (as on a
        // branch, where worlds are made above older ones): a world reaches
        // what its successors reach, and they are done before it when taken
        // from the top down.  A successor it reaches already adds nothing.
        std::vector<std::uint32_t> start(std::size_t(n) + 1, 0);
        for (auto [from, to] : edges) ++start[from + 1];
        for (World w = 0; w < n; ++w) start[w + 1] += start[w];
        std::vector<World> next(edges.size());
        std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
        for (auto [from, to] : edges) next[at[from]++] = to;
        for (World w = n; w-- > 0;) {
            if (!budget.spend(1 + (start[w + 1] - start[w]) / 64)) return false;
            std::sort(next.begin() + start[w], next.begin() + start[w + 1]);
            for (std::uint32_t i = start[w]; i < start[w + 1]; ++i) {
                const World v = next[i];
                if (test(reach[w], v)) continue;
                if (!budget.spend(1 + words / 64)) return false;
                for (std::size_t j = 0; j < words; ++j) reach[w][j] |= reach[v][j];
            }
        }
    } else {
        for (auto [from, to] : edges) set(reach[from], to);
        for (World k = 0; k < n; ++k) {
            if (!budget.spend(1 + n * words / 64)) return false;
            for (World i = 0; i < n; ++i)
                if (test(reach[i], k))
                    for (std::size_t j = 0; j < words; ++j) reach[i][j] |= reach[k][j];
        }
    }
    successors.assign(n, {});
    for (World w = 0; w < n; ++w) {
        if (!budget.spend(1 + words / 64)) return false;
        for (std::size_t j = 0; j < words; ++j)
            for (std::uint64_t b = reach[w][j]; b; b &= b - 1)
                successors[w].push_back(World(j * 64 + std::size_t(std::countr_zero(b))));
    }
    return true;
}

bool model_of(const Branch &branch, const Formulas &formulas, Model &m, Budget &budget) {
    m.worlds = branch.world_count();
    // The branch's relation is reflexive and transitive already: a new world
    // is made accessible from its source and from every world below it.
    m.successors.resize(m.worlds);
    for (World w = 0; w < m.worlds; ++w) {
        if (!budget.spend(1 + branch.successors(w).size() / 64)) return false;
        const auto succ = branch.successors(w);
        m.successors[w].assign(succ.begin(), succ.end());
        if (!std::is_sorted(m.successors[w].begin(), m.successors[w].end()))
            std::sort(m.successors[w].begin(), m.successors[w].end());
    }
    // Valuations: the atoms true at a world go up to every world above it.
    // Each world takes them from the worlds below it, lowest first, each
    // world's in the order they were signed true, every atom once.
    std::vector<std::vector<Id>> signed_atoms(m.worlds);
    std::vector<std::vector<World>> below(m.worlds);
    for (World w = 0; w < m.worlds; ++w) {
        if (!budget.spend(1 + (branch.items(true, w).size() + m.successors[w].size()) / 64)) return false;
        for (const Branch::Item &it : branch.items(true, w)) {
            const std::uint8_t flags = formulas[it.formula].flags;
            if (formulas[it.formula].shape == Shape::Leaf && (flags & ATOMIC) && !(flags & (FALSUM | VERUM)))
                signed_atoms[w].push_back(it.formula);
        }
        if (!signed_atoms[w].empty())
            for (World v : m.successors[w]) below[v].push_back(w);
    }
    m.atoms.resize(m.worlds);
    std::vector<World> seen(formulas.size(), m.worlds);  // the world that took the atom last
    for (World v = 0; v < m.worlds; ++v) {
        if (!budget.spend(1 + below[v].size() / 64)) return false;
        for (World w : below[v])
            for (Id a : signed_atoms[w]) {
                if (seen[a] == v) continue;
                seen[a] = v;
                m.atoms[v].push_back(a);
            }
    }
    return true;
}

bool falsifies(const Model &model, const Formulas &formulas, std::span<const Id> premises, Id target,
               Budget &budget) {
    const std::uint32_t n = model.worlds;
    if (n == 0) return false;
    const std::size_t words = (std::size_t(n) + 63) / 64;
    const std::uint64_t last = n % 64 ? (std::uint64_t(1) << (n % 64)) - 1 : ~std::uint64_t(0);
    // Where each formula is needed: at the root world only (the premises,
    // the target, and what they join by conjunction and disjunction), or
    // at every world (what a negation, an implication or an equivalence
    // looks at in the worlds above).
    enum : std::uint8_t { kNowhere, kRoot, kEvery };
    std::vector<std::uint8_t> need(formulas.size(), kNowhere);
    {
        std::vector<std::pair<Id, std::uint8_t>> stack;
        for (Id p : premises) stack.push_back({p, kRoot});
        stack.push_back({target, kRoot});
        while (!stack.empty()) {
            if (!budget.spend()) return false;
            auto [f, where] = stack.back();
            stack.pop_back();
            if (need[f] >= where) continue;
            need[f] = where;
            const Formulas::Entry &e = formulas[f];
            if (e.shape == Shape::Leaf) continue;
            const std::uint8_t parts = e.shape == Shape::And || e.shape == Shape::Or ? where : kEvery;
            if (e.right != kNone) stack.push_back({e.right, parts});
            stack.push_back({e.left, parts});
        }
    }
    // A leaf holds where the model's valuation has it (ascending), verum
    // everywhere.  A connective needed everywhere has a bit set of worlds;
    // one needed at the root only, a truth value.
    std::vector<std::vector<World>> holds(formulas.size());
    for (World w = 0; w < n; ++w)
        for (Id a : model.atoms[w]) holds[a].push_back(w);
    constexpr std::size_t kNoSet = ~std::size_t(0);
    std::vector<std::size_t> set_at(formulas.size(), kNoSet);
    std::vector<std::uint64_t> sets;
    std::vector<std::uint8_t> at_root(formulas.size(), 0), done(formulas.size(), 0);
    auto is_leaf = [&](Id f) { return formulas[f].shape == Shape::Leaf; };
    auto verum = [&](Id f) { return (formulas[f].flags & VERUM) != 0; };
    auto falsum = [&](Id f) { return (formulas[f].flags & FALSUM) != 0; };
    // Whether `f` holds at world `v`.
    auto member = [&](Id f, World v) -> bool {
        if (!is_leaf(f)) return test_at(sets.data() + set_at[f], v);
        if (verum(f)) return true;
        return !falsum(f) && std::binary_search(holds[f].begin(), holds[f].end(), v);
    };
    auto holds_at_root = [&](Id f) -> bool { return is_leaf(f) || need[f] == kEvery ? member(f, 0) : at_root[f]; };
    // The worlds where `f` holds, as bits: its own set, or `scratch` filled.
    auto bits = [&](Id f, Bits &scratch) -> const std::uint64_t * {
        if (!is_leaf(f)) return sets.data() + set_at[f];
        std::fill(scratch.begin(), scratch.end(), verum(f) ? ~std::uint64_t(0) : 0);
        if (verum(f)) scratch[words - 1] = last;
        if (!verum(f) && !falsum(f))
            for (World v : holds[f]) set(scratch, v);
        return scratch.data();
    };
    Bits root_sees(words, 0), one(words), two(words), ok(words), keep(words);
    for (World v : model.successors[0]) set(root_sees, v);
    // Whether some world the root sees has `a` and not `b` (no `b`: kNone).
    auto seen_against = [&](Id a, Id b) -> bool {
        if (is_leaf(a) && !verum(a)) {
            if (falsum(a)) return false;
            for (World v : holds[a])
                if (test(root_sees, v) && (b == kNone || !member(b, v))) return true;
            return false;
        }
        const std::uint64_t *x = bits(a, one), *y = b == kNone ? nullptr : bits(b, two);
        for (std::size_t j = 0; j < words; ++j)
            if (x[j] & root_sees[j] & (y ? ~y[j] : ~std::uint64_t(0))) return true;
        return false;
    };
    // Each world's predecessors, ascending (the relation is reflexive), and
    // its successors as a bit set: made when first needed.
    std::vector<std::vector<World>> below;
    std::vector<Bits> succ;
    // The worlds all of whose successors are in `ok`, into `out`: those
    // below no world outside `ok`.  The worlds outside `ok` are taken from
    // the top down, each clearing the worlds below it, and one already
    // cleared is passed over (the worlds below it are below the one that
    // cleared it).  Where that would cost more than a look at every world's
    // successors, it looks at them instead.
    auto box = [&](std::uint64_t *out) {
        if (below.empty()) {
            below.resize(n);
            for (World w = 0; w < n; ++w)
                for (World v : model.successors[w]) below[v].push_back(w);
        }
        std::fill(keep.begin(), keep.end(), ~std::uint64_t(0));
        keep[words - 1] = last;
        const std::size_t most = std::size_t(n) * words;
        std::size_t spent = 0;
        for (std::size_t j = words; j-- > 0 && spent <= most;) {
            std::uint64_t outside = ~ok[j] & (j + 1 == words ? last : ~std::uint64_t(0));
            while (outside && spent <= most) {
                const int b = 63 - std::countl_zero(outside);
                outside &= ~(std::uint64_t(1) << b);
                const World v = World(j * 64 + std::size_t(b));
                ++spent;
                if (!test(keep, v)) continue;
                spent += below[v].size();
                for (World u : below[v]) keep[u >> 6] &= ~(std::uint64_t(1) << (u & 63));
            }
        }
        if (spent <= most) {
            for (std::size_t j = 0; j < words; ++j) out[j] |= keep[j];
            return;
        }
        if (succ.empty()) {
            succ.assign(n, Bits(words, 0));
            for (World w = 0; w < n; ++w)
                for (World v : model.successors[w]) set(succ[w], v);
        }
        for (World w = 0; w < n; ++w) {
            bool all = true;
            for (std::size_t j = 0; j < words && all; ++j) all = (succ[w][j] & ~ok[j]) == 0;
            if (all) out[w >> 6] |= std::uint64_t(1) << (w & 63);
        }
    };
    auto implication = [&](Id a, Id b, std::uint64_t *out) {
        const std::uint64_t *x = bits(a, one), *y = bits(b, two);
        for (std::size_t j = 0; j < words; ++j) ok[j] = ~x[j] | y[j];
        box(out);
    };
    Bits left_bits(words), right_bits(words);
    // The worlds where the connective `f` holds, into its set.
    auto fill = [&](Id f) {
        const Formulas::Entry &e = formulas[f];
        set_at[f] = sets.size();
        sets.resize(sets.size() + words, 0);
        std::uint64_t *b = sets.data() + set_at[f];
        switch (e.shape) {
            case Shape::Not: {
                const std::uint64_t *x = bits(e.left, one);
                for (std::size_t j = 0; j < words; ++j) ok[j] = ~x[j];
                box(b);
                break;
            }
            case Shape::And:
            case Shape::Or: {
                const std::uint64_t *x = bits(e.left, left_bits), *y = bits(e.right, right_bits);
                for (std::size_t j = 0; j < words; ++j) b[j] = e.shape == Shape::And ? x[j] & y[j] : x[j] | y[j];
                break;
            }
            case Shape::Imp:
                implication(e.left, e.right, b);
                break;
            case Shape::Iff: {
                Bits forth(words, 0), back(words, 0);
                implication(e.left, e.right, forth.data());
                implication(e.right, e.left, back.data());
                for (std::size_t j = 0; j < words; ++j) b[j] = forth[j] & back[j];
                break;
            }
            case Shape::Leaf:
                break;
        }
    };
    // Whether the connective `f` holds at the root world.
    auto decide = [&](Id f) -> bool {
        const Formulas::Entry &e = formulas[f];
        switch (e.shape) {
            case Shape::Not: return !seen_against(e.left, kNone);
            case Shape::And: return holds_at_root(e.left) && holds_at_root(e.right);
            case Shape::Or: return holds_at_root(e.left) || holds_at_root(e.right);
            case Shape::Imp: return !seen_against(e.left, e.right);
            case Shape::Iff: return !seen_against(e.left, e.right) && !seen_against(e.right, e.left);
            case Shape::Leaf: break;
        }
        return false;
    };
    // Children before parents, iteratively: formulas may be deeper than
    // the stack.
    auto evaluate = [&](Id root) {
        std::vector<std::pair<Id, bool>> stack{{root, false}};
        while (!stack.empty()) {
            if (!budget.spend()) return false;
            auto [f, ready] = stack.back();
            stack.pop_back();
            if (done[f]) continue;
            const Formulas::Entry &e = formulas[f];
            if (!ready && e.shape != Shape::Leaf) {
                stack.push_back({f, true});
                if (e.right != kNone) stack.push_back({e.right, false});
                stack.push_back({e.left, false});
                continue;
            }
            if (e.shape != Shape::Leaf) {
                if (need[f] == kEvery)
                    fill(f);
                else
                    at_root[f] = decide(f);
            }
            done[f] = 1;
        }
        return holds_at_root(root);
    };
    for (Id p : premises)
        if (!evaluate(p)) return false;
    return !evaluate(target) && !budget.stopped();
}

}  // namespace morvane::tableau
