#include "core/sorts/sort.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/sorts/options.hpp"
#include "kit/hash.hpp"

namespace morvane::sorts {

namespace {

// Order matters, so List[A, B] and List[B, A] hash apart.
std::size_t mix(std::size_t acc, std::size_t h) { return std::size_t(hash_combine(acc, h)); }

std::size_t add_sat(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

// The pairs an equality test has compared: an open-addressing table of
// address pairs.  It grows by doubling, and moving its pairs into the new
// table counts against the budget like comparing them, so that even the
// growth of a table of millions of pairs polls as it goes.  The table is
// zeroed memory from calloc, whose pages the system zeroes as they are
// first touched rather than all at once.
class PairSet {
  public:
    using Pair = std::pair<const Sort *, const Sort *>;

    // Adds `p`; `added` says whether it was new.  False when the budget
    // stopped the growth of the table.
    bool insert(Pair p, Budget *budget, bool &added) {
        if (2 * (used_ + 1) > size_ && !grow(budget)) return false;
        Pair &slot = find(slots_.get(), size_, p);
        added = slot.first == nullptr;
        if (added) {
            slot = p;
            ++used_;
        }
        return true;
    }

  private:
    struct Free {
        void operator()(Pair *p) const { std::free(p); }
    };
    using Table = std::unique_ptr<Pair[], Free>;

    static Pair &find(Pair *slots, std::size_t size, Pair p) {
        std::size_t mask = size - 1;
        for (std::size_t i = std::size_t(mix64(PairHash<Pair>()(p))) & mask;; i = (i + 1) & mask)
            if (slots[i].first == nullptr || slots[i] == p) return slots[i];
    }

    bool grow(Budget *budget) {
        std::size_t size = std::max<std::size_t>(64, 2 * size_);
        Table table(static_cast<Pair *>(std::calloc(size, sizeof(Pair))));
        if (!table) throw std::bad_alloc();
        for (std::size_t i = 0; i < size_; ++i) {
            const Pair &p = slots_[i];
            if (p.first == nullptr) continue;
            if (budget && !budget->work()) return false;
            find(table.get(), size, p) = p;
        }
        slots_ = std::move(table);
        size_ = size;
        return true;
    }

    Table slots_;  // {nullptr, nullptr}: empty (all bits zero)
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

}  // namespace

Sort::Sort(Shape shape, std::string label, std::vector<const Sort *> params)
    : shape_(shape), label_(std::move(label)), params_(std::move(params)) {
    std::size_t h = std::hash<std::string_view>()(label_) + std::size_t(shape_);
    std::size_t len = label_.size();
    for (const Sort *p : params_) {
        h = mix(h, p->hash_);
        len = add_sat(len, p->text_length_);
    }
    std::size_t n = params_.size();
    switch (shape_) {
        case Shape::Primitive:
            break;
        case Shape::Parameterized:  // "L[" params joined by ", " "]"
            len = add_sat(len, 2 + (n > 1 ? 2 * (n - 1) : 0));
            break;
        case Shape::Function:  // "(" domain joined by ", " ") -> " codomain
            len = add_sat(len, 1 + (n > 2 ? 2 * (n - 2) : 0) + 5);
            break;
    }
    hash_ = h;
    text_length_ = len;
}

Sort Sort::primitive(std::string name) { return Sort(Shape::Primitive, std::move(name), {}); }

Sort Sort::parameterized(std::string name, std::vector<const Sort *> params) {
    return Sort(Shape::Parameterized, std::move(name), std::move(params));
}

Sort Sort::function(std::vector<const Sort *> domain, const Sort *codomain) {
    domain.push_back(codomain);
    return Sort(Shape::Function, std::string(), std::move(domain));
}

std::span<const Sort *const> Sort::domain() const {
    return std::span<const Sort *const>(params_).first(params_.size() - 1);
}

const Sort *Sort::codomain() const { return params_.back(); }

bool equal(const Sort &a, const Sort &b, Budget *budget) {
    // Equality is the conjunction of the equality of every pair met on the
    // way, so a pair met a second time need not be compared again: that
    // keeps sorts that share subtrees from unfolding into their trees.
    constexpr std::size_t kRememberAfter = options::kEqualityMemoAfter;
    using Pair = PairSet::Pair;
    std::vector<Pair> todo{{&a, &b}};
    PairSet seen;
    std::size_t compared = 0;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (budget && !budget->work()) return false;
        if (x == y) continue;
        if (x->hash() != y->hash() || x->shape() != y->shape() || x->params().size() != y->params().size() ||
            x->label() != y->label())
            return false;
        if (++compared > kRememberAfter) {
            bool added = false;
            if (!seen.insert({x, y}, budget, added)) return false;
            if (!added) continue;
        }
        auto px = x->params(), py = y->params();
        for (std::size_t i = px.size(); i-- > 0;) todo.push_back({px[i], py[i]});
    }
    return true;
}

void write_text(const Sort &s, std::string &out) {
    if (s.text_length() != std::numeric_limits<std::size_t>::max())
        out.reserve(out.size() + s.text_length());
    // Frames: a sort and the index of the next parameter to write.
    struct Frame {
        const Sort *sort;
        std::size_t next;
    };
    std::vector<Frame> stack{{&s, 0}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        const Sort *t = f.sort;
        std::size_t n = t->params().size();
        if (t->shape() == Shape::Primitive) {
            out += t->label();
            stack.pop_back();
            continue;
        }
        bool func = t->shape() == Shape::Function;
        if (f.next == 0) {
            if (func) {
                out += '(';
            } else {
                out += t->label();
                out += '[';
            }
        }
        if (f.next == n) {
            if (!func) out += ']';
            stack.pop_back();
            continue;
        }
        if (func && f.next == n - 1)
            out += ") -> ";
        else if (f.next > 0)
            out += ", ";
        const Sort *child = t->params()[f.next++];
        stack.push_back({child, 0});  // invalidates f
    }
}

}  // namespace morvane::sorts
