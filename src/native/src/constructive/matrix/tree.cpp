#include "constructive/matrix/tree.hpp"

namespace morvane::matrix {

std::size_t Tree::memory_bytes() const {
    std::size_t n = kinds.capacity() + number.capacity() * 4 + edges.capacity() * 8 +
                    positions.capacity() * sizeof(Position) +
                    (children.capacity() + completed.capacity() + leaves.capacity()) * 4;
    for (const Word &w : prefixes) n += w.capacity() * 4 + sizeof(Word);
    return n;
}

namespace {

class Builder {
  public:
    Builder(const View &view, std::uint32_t multiplicity, std::size_t max_positions, Tree &t)
        : view_(view), t_(t), max_positions_(max_positions) {
        t_ = Tree();
        t_.multiplicity = multiplicity < 1 ? 1 : multiplicity;
    }

    Sym symbol(bool variable) {
        Sym s = Sym(t_.kinds.size());
        t_.kinds.push_back(variable ? prefix::VARIABLE : prefix::CONSTANT);
        t_.number.push_back(variable ? ++t_.variables : ++t_.constants);
        return s;
    }

    // A new prefix: `from` followed by `s`, with the tree edge from the last
    // symbol of `from` to `s`.
    std::uint32_t extend(std::uint32_t from, Sym s) {
        Word w = t_.prefixes[from];
        if (!w.empty()) t_.edges.emplace_back(w.back(), s);
        w.push_back(s);
        t_.prefixes.push_back(std::move(w));
        return std::uint32_t(t_.prefixes.size() - 1);
    }

    std::uint32_t root_prefix() {
        // c0 is made apart from the constants counted by the counter.
        Sym c0 = Sym(t_.kinds.size());
        t_.kinds.push_back(prefix::CONSTANT);
        t_.number.push_back(0);
        t_.prefixes.push_back(Word{c0});
        return 0;
    }

    // Decomposes one formula at `polarity` under `prefix`, below nothing;
    // pre-order ids, children before parents in `completed`.
    bool decompose(std::uint32_t node, std::uint8_t polarity, std::uint32_t prefix, std::uint32_t &top) {
        struct Frame {
            std::uint32_t pos;
            std::uint32_t done;         // children made so far
            std::uint32_t copy_prefix;  // PHI: the prefix of the current copy
        };
        std::vector<Frame> stack;
        auto open = [&](std::uint32_t f, std::uint8_t pol, std::uint32_t pre, std::uint32_t par,
                        std::uint32_t slot) -> bool {
            if (t_.positions.size() >= max_positions_) return false;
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
                    Sym s = symbol(true);
                    std::uint32_t p = extend(pre, s);
                    t_.positions[index].symbol = s;
                    t_.positions[index].prefix = p;
                }
                t_.completed.push_back(index);
                t_.leaves.push_back(index);
                return true;
            }
            if (type == PSI) {
                Sym c = symbol(false);
                std::uint32_t p = extend(pre, c);
                t_.positions[index].symbol = c;
                t_.positions[index].prefix = p;
            }
            stack.push_back({index, 0, 0});
            return true;
        };
        if (!open(node, polarity, prefix, kNone, 0)) return false;
        while (!stack.empty()) {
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
                if (k % 2 == 0) fr.copy_prefix = extend(p.prefix, symbol(true));
                child = k % 2 == 0 ? v.left : v.right;
                pol = k % 2 == 0 ? 0 : 1;
                pre = fr.copy_prefix;
            }
            if (!open(child, pol, pre, fr.pos, k)) return false;  // may move `fr`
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
    std::size_t max_positions_;
};

}  // namespace

bool build(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises,
           std::uint32_t multiplicity, std::size_t max_positions, Tree &out) {
    return Builder(view, multiplicity, max_positions, out).run(target, premises);
}

}  // namespace morvane::matrix
