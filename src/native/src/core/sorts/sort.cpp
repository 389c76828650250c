#include "core/sorts/sort.hpp"

#include <functional>
#include <limits>
#include <string_view>
#include <unordered_set>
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

bool equal(const Sort &a, const Sort &b) {
    // Equality is the conjunction of the equality of every pair met on the
    // way, so a pair met a second time need not be compared again: that
    // keeps sorts that share subtrees from unfolding into their trees.
    constexpr std::size_t kRememberAfter = options::kEqualityMemoAfter;
    using Pair = std::pair<const Sort *, const Sort *>;
    std::vector<Pair> todo{{&a, &b}};
    std::unordered_set<Pair, PairHash<Pair>> seen;
    std::size_t compared = 0;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x == y) continue;
        if (x->hash() != y->hash() || x->shape() != y->shape() || x->params().size() != y->params().size() ||
            x->label() != y->label())
            return false;
        if (++compared > kRememberAfter && !seen.insert({x, y}).second) continue;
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
