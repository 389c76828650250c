#include "prover/engine/order.hpp"

#include <algorithm>

#include "kit/stack.hpp"
#include "kit/hash.hpp"

namespace morvane::prover {

void Ordering::count(Id t, int sign) {
    vars_.clear();
    terms_.variables(t, vars_);
    for (Id v : vars_) {
        auto i = std::uint32_t(terms_.var_index(v));
        if (counts_.size() <= i) counts_.resize(i + 1, 0);
        if (counts_[i] == 0) touched_.push_back(i);
        counts_[i] += sign;
    }
}

bool Ordering::balance(int sign) const {
    for (std::uint32_t i : touched_)
        if (counts_[i] * sign < 0) return false;
    return true;
}

std::uint64_t Ordering::head_key(const store::Node &n) {
    std::uint64_t h = std::uint64_t(n.op) * kGoldenGamma;
    for (int k : {1, 2, 0}) h = (h ^ n.s[k]) * 0xFF51AFD7ED558CCDULL;
    return h;
}

void Ordering::count_symbols(Id t) {
    std::vector<Id> stack{t};
    Id pair[2];
    Meter meter(terms_);
    while (!stack.empty()) {
        meter.step();
        Id u = stack.back();
        stack.pop_back();
        if (terms_.is_var(u)) continue;
        ++frequency_[head_key(terms_[u])];
        for (Id a : terms_.args(u, pair)) stack.push_back(a);
    }
}

void Ordering::rank() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> by_count;  // (count, head)
    for (auto [head, n] : frequency_) by_count.emplace_back(n, head);
    // Most frequent first: they get the lowest ranks.
    std::sort(by_count.begin(), by_count.end(), [](auto x, auto y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    rank_.clear();
    for (std::size_t i = 0; i < by_count.size(); ++i) rank_[by_count[i].second] = std::uint32_t(i + 1);
}

int Ordering::precedence(Id s, Id t) const {
    const store::Node &a = terms_[s], &b = terms_[t];
    auto ra = rank_.find(head_key(a)), rb = rank_.find(head_key(b));
    std::uint32_t x = ra == rank_.end() ? 0 : ra->second, y = rb == rank_.end() ? 0 : rb->second;
    if (x != y) return x < y ? -1 : 1;
    if (a.op != b.op) return a.op < b.op ? -1 : 1;
    for (int k : {1, 2, 0})
        if (a.s[k] != b.s[k]) return a.s[k] < b.s[k] ? -1 : 1;
    return 0;
}

Cmp Ordering::compare(Id s, Id t) { return kbo(s, t, 0); }

Cmp Ordering::kbo(Id s, Id t, int depth) {
    if (s == t) return Cmp::Equal;
    if (depth > 64 && stack_exhausted()) return Cmp::Incomparable;
    const bool sv = terms_.is_var(s), tv = terms_.is_var(t);
    if (sv && tv) return Cmp::Incomparable;
    // The variable balance of s against t.
    for (std::uint32_t i : touched_) counts_[i] = 0;
    touched_.clear();
    count(s, 1);
    count(t, -1);
    const bool s_covers = balance(1), t_covers = balance(-1);
    if (sv) return t_covers ? Cmp::Less : Cmp::Incomparable;  // t contains s
    if (tv) return s_covers ? Cmp::Greater : Cmp::Incomparable;
    const std::uint32_t ws = terms_.weight(s), wt = terms_.weight(t);
    if (ws > wt) return s_covers ? Cmp::Greater : Cmp::Incomparable;
    if (ws < wt) return t_covers ? Cmp::Less : Cmp::Incomparable;
    int p = precedence(s, t);
    if (p > 0) return s_covers ? Cmp::Greater : Cmp::Incomparable;
    if (p < 0) return t_covers ? Cmp::Less : Cmp::Incomparable;
    Id pa[2], pb[2];
    auto xs = terms_.args(s, pa);
    auto ys = terms_.args(t, pb);
    std::vector<Id> x(xs.begin(), xs.end()), y(ys.begin(), ys.end());
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i] == y[i]) continue;
        Cmp c = kbo(x[i], y[i], depth + 1);
        // The balance of the whole terms decides whether the first
        // difference carries over to them.
        for (std::uint32_t j : touched_) counts_[j] = 0;
        touched_.clear();
        count(s, 1);
        count(t, -1);
        if (c == Cmp::Greater) return balance(1) ? Cmp::Greater : Cmp::Incomparable;
        if (c == Cmp::Less) return balance(-1) ? Cmp::Less : Cmp::Incomparable;
        return Cmp::Incomparable;
    }
    return Cmp::Incomparable;
}

}  // namespace morvane::prover
