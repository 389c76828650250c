#include "constructive/matrix/tree.hpp"

namespace morvane::matrix {

std::size_t Tree::memory_bytes() const {
    return kinds.capacity() + number.capacity() * 4 + edges.capacity() * sizeof(edges[0]) +
           prefix_syms.capacity() * sizeof(Sym) + prefix_end.capacity() * 8 +
           positions.capacity() * sizeof(Position) +
           (children.capacity() + completed.capacity() + leaves.capacity()) * 4;
}

double Size::bytes() const {
    // Per symbol (one per prefix word): its kind, number, tree edge and the
    // end of its word.
    return positions * double(sizeof(Position) + 4 + 4) + leaves * 4 +
           prefixes * double(1 + 4 + sizeof(std::pair<Sym, Sym>) + 8) + prefix_syms * double(sizeof(Sym));
}

namespace {

// What the decomposition of one formula at one polarity makes, for an
// incoming prefix of length L: `made` new prefix words whose lengths add up
// to made * L + extra.
struct Part {
    double positions = 0, leaves = 0, made = 0, extra = 0;
};

}  // namespace

Size measure(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises, double multiplicity) {
    if (multiplicity < 1) multiplicity = 1;
    // View nodes stand after their sides, so one pass in index order sees
    // the sides of every node first.
    const std::size_t n = view.nodes.size();
    std::vector<Part> at[2] = {std::vector<Part>(n), std::vector<Part>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const ViewNode &v = view.nodes[i];
        for (int pol = 0; pol < 2; ++pol) {
            Part &p = at[pol][i];
            if (v.shape == AND || v.shape == OR) {
                const Part &l = at[pol][v.left], &r = at[pol][v.right];
                p = {1 + l.positions + r.positions, l.leaves + r.leaves, l.made + r.made, l.extra + r.extra};
            } else if (v.shape == IMPLIES) {
                // One new word of length L + 1, and both sides under it.
                const Part &l = at[1 - pol][v.left], &r = at[pol][v.right];
                double made = 1 + l.made + r.made, extra = 1 + l.made + l.extra + r.made + r.extra;
                if (pol == 0) {
                    p = {1 + l.positions + r.positions, l.leaves + r.leaves, made, extra};
                } else {
                    // Each copy under a word of its own; the left side at
                    // polarity 0 and the right at polarity 1, as read above.
                    p = {1 + multiplicity * (l.positions + r.positions), multiplicity * (l.leaves + r.leaves),
                         multiplicity * made, multiplicity * extra};
                }
            } else {
                bool variable = pol == 1 && v.shape == ATOMIC && !(v.flags & (FALSUM | VERUM));
                p = {1, 1, variable ? 1.0 : 0.0, variable ? 1.0 : 0.0};
            }
        }
    }
    // Every formula starts under the initial word c0 (length 1).
    Size s;
    s.prefixes = 1;
    s.prefix_syms = 1;
    auto add = [&](const Part &p) {
        s.positions += p.positions;
        s.leaves += p.leaves;
        s.prefixes += p.made;
        s.prefix_syms += p.made + p.extra;
    };
    for (std::uint32_t p : premises) add(at[1][p]);
    add(at[0][target]);
    if (!premises.empty()) s.positions += 1;
    return s;
}

namespace {

class Builder {
  public:
    Builder(const View &view, std::uint32_t multiplicity, Tree &t, Budget &budget)
        : view_(view), t_(t), budget_(budget) {
        t_ = Tree();
        t_.multiplicity = multiplicity < 1 ? 1 : multiplicity;
    }

    void reserve(const Size &s) {
        auto n = [](double x) { return std::size_t(x); };
        t_.kinds.reserve(n(s.prefixes));
        t_.number.reserve(n(s.prefixes));
        t_.edges.reserve(n(s.prefixes));
        t_.prefix_end.reserve(n(s.prefixes));
        t_.prefix_syms.reserve(n(s.prefix_syms));
        t_.positions.reserve(n(s.positions));
        t_.children.reserve(n(s.positions));
        t_.completed.reserve(n(s.positions));
        t_.leaves.reserve(n(s.leaves));
    }

    // A new symbol and its prefix word: the word `from` followed by it, with
    // the tree edge from the last symbol of `from`.
    std::uint32_t extend(std::uint32_t from, bool variable) {
        Sym s = Sym(t_.kinds.size());
        t_.kinds.push_back(variable ? prefix::VARIABLE : prefix::CONSTANT);
        t_.number.push_back(variable ? ++t_.variables : ++t_.constants);
        std::uint64_t begin = from ? t_.prefix_end[from - 1] : 0, end = t_.prefix_end[from];
        if (end > begin) t_.edges.emplace_back(t_.prefix_syms[end - 1], s);
        for (std::uint64_t i = begin; i < end; ++i) t_.prefix_syms.push_back(t_.prefix_syms[i]);
        t_.prefix_syms.push_back(s);
        t_.prefix_end.push_back(t_.prefix_syms.size());
        return s;  // symbol i owns prefix word i
    }

    std::uint32_t root_prefix() {
        // c0 is made apart from the constants counted by the counter.
        t_.kinds.push_back(prefix::CONSTANT);
        t_.number.push_back(0);
        t_.prefix_syms.push_back(0);
        t_.prefix_end.push_back(1);
        return 0;
    }

    // Decomposes one formula at `polarity` under `prefix`, below nothing;
    // pre-order ids, children before parents in `completed`.  False when
    // the budget stopped it.
    bool decompose(std::uint32_t node, std::uint8_t polarity, std::uint32_t prefix, std::uint32_t &top) {
        struct Frame {
            std::uint32_t pos;
            std::uint32_t done;         // children made so far
            std::uint32_t copy_prefix;  // PHI: the prefix of the current copy
        };
        std::vector<Frame> stack;
        auto open = [&](std::uint32_t f, std::uint8_t pol, std::uint32_t pre, std::uint32_t par, std::uint32_t slot) {
            const ViewNode &v = view_.nodes[f];
            std::uint32_t index = std::uint32_t(t_.positions.size());
            std::uint32_t nkids = 0;
            Type type = ATOM;
            if (v.shape == AND || v.shape == OR) {
                type = (v.shape == AND) == (pol == 0) ? ALPHA : BETA;
                nkids = 2;
            } else if (v.shape == IMPLIES) {
                type = pol == 0 ? PSI : PHI;
                nkids = pol == 0 ? 2 : 2 * t_.multiplicity;
            }
            t_.positions.push_back(Position{index + 1, f, pol, type, pre, par,
                                            std::uint32_t(t_.children.size()), nkids, prefix::kNoSym});
            t_.children.resize(t_.children.size() + nkids, kNone);
            if (par == kNone)
                top = index;
            else
                t_.children[t_.positions[par].first_child + slot] = index;
            if (type == ATOM) {
                // The id comes before the variable.
                if (v.shape == ATOMIC && pol == 1 && !(v.flags & (FALSUM | VERUM))) {
                    Sym s = extend(pre, true);
                    t_.positions[index].symbol = s;
                    t_.positions[index].prefix = s;
                }
                t_.completed.push_back(index);
                t_.leaves.push_back(index);
                return;
            }
            if (type == PSI) {
                Sym c = extend(pre, false);
                t_.positions[index].symbol = c;
                t_.positions[index].prefix = c;
            }
            stack.push_back({index, 0, 0});
        };
        open(node, polarity, prefix, kNone, 0);
        while (!stack.empty()) {
            if (!budget_.spend()) return false;
            Frame &fr = stack.back();
            const Position p = t_.positions[fr.pos];
            if (fr.done == p.child_count) {
                t_.completed.push_back(fr.pos);
                stack.pop_back();
                continue;
            }
            const ViewNode &v = view_.nodes[p.node];
            std::uint32_t k = fr.done++;
            std::uint32_t child, pre;
            std::uint8_t pol;
            if (p.type == ALPHA || p.type == BETA) {
                child = k == 0 ? v.left : v.right;
                pol = p.polarity == 0 ? 0 : 1;
                pre = p.prefix;
            } else if (p.type == PSI) {
                child = k == 0 ? v.left : v.right;
                pol = k == 0 ? 1 : 0;
                pre = p.prefix;
            } else {
                // PHI: each copy draws its variable before its left side.
                if (k % 2 == 0) fr.copy_prefix = extend(p.prefix, true);
                child = k % 2 == 0 ? v.left : v.right;
                pol = k % 2 == 0 ? 0 : 1;
                pre = fr.copy_prefix;
            }
            open(child, pol, pre, fr.pos, k);  // may move `fr`
        }
        return true;
    }

    bool run(std::uint32_t target, std::span<const std::uint32_t> premises) {
        std::uint32_t initial = root_prefix();
        if (premises.empty()) return decompose(target, 0, initial, t_.root);
        std::vector<std::uint32_t> tops;
        for (std::uint32_t p : premises) {
            std::uint32_t top;
            if (!decompose(p, 1, initial, top)) return false;
            tops.push_back(top);
        }
        std::uint32_t top;
        if (!decompose(target, 0, initial, top)) return false;
        tops.push_back(top);
        std::uint32_t index = std::uint32_t(t_.positions.size());
        t_.positions.push_back(Position{index + 1, target, 0, BETA, initial, kNone,
                                        std::uint32_t(t_.children.size()), std::uint32_t(tops.size()),
                                        prefix::kNoSym});
        t_.children.insert(t_.children.end(), tops.begin(), tops.end());
        t_.completed.push_back(index);
        t_.root = index;
        return true;
    }

  private:
    const View &view_;
    Tree &t_;
    Budget &budget_;
};

}  // namespace

bool build(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises,
           std::uint32_t multiplicity, const Size &size, Budget &budget, Tree &out) {
    Builder b(view, multiplicity, out, budget);
    b.reserve(size);
    return b.run(target, premises);
}

}  // namespace morvane::matrix
