#include "constructive/tessar/search.hpp"

#include <algorithm>
#include <new>

namespace morvane::tessar {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::uint64_t conn_code(const Conn &c) { return (std::uint64_t(c.positive) << 32) | c.negative; }

}  // namespace

Search::Search(const Problem &p, Budget &budget, std::size_t memo_bytes)
    : p_(p), budget_(budget), memo_limit_(memo_bytes) {}

void Search::candidates(const Problem &p, std::span<const std::uint32_t> path, std::vector<Conn> &out) {
    out.clear();
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::uint32_t a = path[i];
        if (p.falsum[a] && p.polarity[a] == 1) out.push_back({a, kFalsumEnd});
        for (std::size_t j = i + 1; j < path.size(); ++j) {
            std::uint32_t b = path[j];
            if (p.atom[a] == p.atom[b] && p.polarity[a] != p.polarity[b])
                out.push_back(p.polarity[a] == 1 ? Conn{a, b} : Conn{b, a});
        }
    }
}

bool Search::prepare() {
    const matrix::Paths &paths = *p_.paths;
    const std::size_t n = paths.size(), leaves = p_.atom.size();
    words_ = (leaves + 63) / 64;
    bits_.assign(n * words_, 0);
    count_.assign(n, 0);
    // Candidates per path: premise-side falsum leaves, and for every class
    // of atoms the positive occurrences times the negative ones.
    std::uint32_t classes = 0;
    for (std::uint32_t a : p_.atom) classes = std::max(classes, a + 1);
    std::vector<std::uint32_t> pos(classes, 0), neg(classes, 0);
    std::vector<std::uint32_t> through_count(leaves + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!budget_.spend(1 + paths[i].size())) return false;
        std::uint32_t c = 0;
        for (std::uint32_t l : paths[i]) {
            bits_[i * words_ + l / 64] |= std::uint64_t(1) << (l % 64);
            ++through_count[l + 1];
            if (p_.polarity[l] == 1) {
                if (p_.falsum[l]) ++c;
                c += neg[p_.atom[l]];
                ++pos[p_.atom[l]];
            } else {
                c += pos[p_.atom[l]];
                ++neg[p_.atom[l]];
            }
        }
        for (std::uint32_t l : paths[i]) pos[p_.atom[l]] = neg[p_.atom[l]] = 0;
        count_[i] = c;
    }
    // Stable order by the number of candidates.
    order_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) { return count_[a] < count_[b]; });
    for (std::size_t l = 0; l < leaves; ++l) through_count[l + 1] += through_count[l];
    through_first_ = through_count;
    through_.assign(through_count[leaves], 0);
    std::vector<std::uint32_t> fill(through_count.begin(), through_count.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t l : paths[i]) through_[fill[l]++] = i;
    closed_.assign(n, 0);
    return true;
}

std::uint64_t Search::state_hash(const Subst &s) const { return chosen_hash_ ^ mix(s.mapping_hash() + 0x51ED27); }

Search::MemoKey Search::state_key(const Subst &s) const {
    MemoKey k{chosen_conns_, chosen_falsum_, s};
    std::sort(k.conns.begin(), k.conns.end());
    std::sort(k.falsum.begin(), k.falsum.end());
    return k;
}

bool Search::known_failure(std::uint64_t hash, const Subst &s) const {
    auto range = memo_.equal_range(hash);
    if (range.first == range.second) return false;
    MemoKey k = state_key(s);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.conns == k.conns && it->second.falsum == k.falsum && it->second.subst.same_mapping(s))
            return true;
    return false;
}

void Search::remember_failure(std::uint64_t hash, const Subst &s) {
    MemoKey k = state_key(s);
    std::size_t bytes = 96 + k.conns.size() * 8 + k.falsum.size() * 4 + k.subst.memory_bytes();
    if (memo_bytes_ + bytes > memo_limit_) {
        memo_.clear();
        memo_bytes_ = 0;
    }
    memo_.emplace(hash, std::move(k));
    memo_bytes_ += bytes;
}

bool Search::enter(Frame &f, std::uint32_t from_rank) {
    std::uint32_t r = from_rank;
    while (r < order_.size() && closed_[order_[r]]) ++r;
    f.cursor = r;
    f.next = 0;
    f.trying = false;
    if (r == order_.size()) return true;  // no open path: the caller checks the substitution
    f.selected = order_[r];
    f.key = state_hash(f.subst);
    if (count_[f.selected] == 0 || known_failure(f.key, f.subst)) return false;
    candidates(p_, (*p_.paths)[f.selected], f.cands);
    return true;
}

void Search::choose(Frame &f, const Conn &c) {
    f.undo = undo_.size();
    closed_[f.selected] = 1;
    undo_.push_back(f.selected);
    f.falsum_choice = c.negative == kFalsumEnd;
    if (f.falsum_choice) {
        chosen_falsum_.push_back(f.selected);
        chosen_hash_ ^= mix(0xFA15EULL + f.selected);
        return;
    }
    std::uint64_t code = conn_code(c);
    chosen_conns_.push_back(code);
    chosen_hash_ ^= mix(code);
    // Every open path through both ends is closed by the connection.
    std::uint32_t a = c.positive, b = c.negative;
    std::uint32_t na = through_first_[a + 1] - through_first_[a], nb = through_first_[b + 1] - through_first_[b];
    if (nb < na) std::swap(a, b);
    const std::uint64_t mask = std::uint64_t(1) << (b % 64);
    for (std::uint32_t k = through_first_[a]; k < through_first_[a + 1]; ++k) {
        std::uint32_t path = through_[k];
        if (!closed_[path] && (bits_[std::size_t(path) * words_ + b / 64] & mask)) {
            closed_[path] = 1;
            undo_.push_back(path);
        }
    }
    budget_.spend(1 + (through_first_[a + 1] - through_first_[a]) / 16);
}

void Search::unchoose(Frame &f, const Conn &c) {
    for (std::size_t i = f.undo; i < undo_.size(); ++i) closed_[undo_[i]] = 0;
    undo_.resize(f.undo);
    if (f.falsum_choice) {
        chosen_falsum_.pop_back();
        chosen_hash_ ^= mix(0xFA15EULL + f.selected);
    } else {
        std::uint64_t code = conn_code(c);
        chosen_conns_.pop_back();
        chosen_hash_ ^= mix(code);
    }
}

Outcome Search::run() {
    try {
        if (!prepare()) return budget_.outcome();
        prefix::Ordering &ordering = *p_.ordering;
        stack_.clear();
        stack_.push_back(Frame{});
        if (unifiers_.empty()) unifiers_.emplace_back(*p_.kinds, &budget_);
        bool ok = enter(stack_.back(), 0);
        // `found`: the top frame has no open path left (a candidate success).
        auto at_end = [&](const Frame &f) { return f.cursor == order_.size(); };
        bool failed_top = !ok;
        for (;;) {
            if (budget_.stopped()) return budget_.outcome();
            Frame &f = stack_.back();
            bool fail = failed_top;
            failed_top = false;
            if (!fail && at_end(f)) {
                if (ordering.admissible(f.subst)) {
                    mating_.clear();
                    for (std::size_t i = 0; i + 1 < stack_.size(); ++i)
                        mating_.push_back(stack_[i].cands[stack_[i].next - 1]);
                    result_ = f.subst;
                    return Outcome::Proved;
                }
                fail = true;
            }
            if (!fail) {
                prefix::Unifier &u = unifiers_[stack_.size() - 1];
                if (!f.trying) {
                    if (f.next == f.cands.size()) {
                        remember_failure(f.key, f.subst);
                        fail = true;
                    } else {
                        const Conn &c = f.cands[f.next++];
                        const Word &pw = *p_.prefix[c.positive];
                        const Word &nw = *p_.prefix[c.negative == kFalsumEnd ? c.positive : c.negative];
                        u.reset(pw, nw, f.subst);
                        f.trying = true;
                    }
                }
                if (!fail) {
                    prefix::Step step = u.next();
                    if (step == prefix::Step::Stopped) return budget_.outcome();
                    if (step == prefix::Step::TooDeep) return Outcome::TooDeep;
                    if (step == prefix::Step::Done) {
                        f.trying = false;
                        continue;
                    }
                    if (!ordering.admissible(u.current())) continue;
                    const Conn c = f.cands[f.next - 1];
                    choose(f, c);
                    std::uint32_t cursor = f.cursor;
                    Frame child;
                    child.subst = u.current();
                    stack_.push_back(std::move(child));
                    if (unifiers_.size() < stack_.size()) unifiers_.emplace_back(*p_.kinds, &budget_);
                    failed_top = !enter(stack_.back(), cursor);
                    continue;
                }
            }
            // The top frame failed: back to its parent's next unifier.
            stack_.pop_back();
            if (stack_.empty()) return Outcome::Failed;
            Frame &parent = stack_.back();
            unchoose(parent, parent.cands[parent.next - 1]);
        }
    } catch (const std::bad_alloc &) {
        return Outcome::OutOfMemory;
    }
}

}  // namespace morvane::tessar
