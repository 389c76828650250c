#include "constructive/tessar/search.hpp"

#include <algorithm>
#include <bit>
#include <new>

#include "kit/hash.hpp"

namespace morvane::tessar {

using morvane::mix64;

namespace {

std::uint64_t conn_code(const Conn &c) { return (std::uint64_t(c.positive) << 32) | c.negative; }

}  // namespace

Search::Search(Problem &p, Budget &budget, std::size_t memo_bytes)
    : p_(p), budget_(budget), memo_(memo_bytes) {}

void Search::candidates(std::span<const std::uint32_t> path, std::vector<Conn> &out) {
    const Problem &p = p_;
    out.clear();
    pairs_.each(
        path.size(), [&](std::size_t i) { return p.atom[path[i]]; }, [&](std::size_t i) { return p.polarity[path[i]]; },
        [&](std::size_t i) {
            std::uint32_t a = path[i];
            if (p.falsum[a] && p.polarity[a] == 1) out.push_back({a, kFalsumEnd});
        },
        [&](std::size_t i, std::size_t j) {
            std::uint32_t a = path[i], b = path[j];
            out.push_back(p.polarity[a] == 1 ? Conn{a, b} : Conn{b, a});
        });
}

bool Search::prepare() {
    const matrix::Paths &paths = p_.paths;
    const std::size_t n = paths.size(), leaves = p_.atom.size();
    count_.assign(n, 0);
    // Candidates per path: premise-side falsum leaves, and for every class
    // of atoms the positive occurrences times the negative ones.
    std::uint32_t classes = 0;
    for (std::uint32_t a : p_.atom) classes = std::max(classes, a + 1);
    std::vector<std::uint32_t> pos(classes, 0), neg(classes, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!budget_.spend(1 + paths[i].size())) return false;
        std::uint32_t c = 0;
        for (std::uint32_t l : paths[i]) {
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
    // A path without candidates is the first of the order: the search
    // fails on it at once.
    hopeless_ = std::find(count_.begin(), count_.end(), 0u) != count_.end();
    if (hopeless_) return true;
    // Stable order by the number of candidates; from here on paths are
    // named by their rank in it.  The counts are mostly small: sorted by
    // counting where they are no larger than the number of paths, which
    // takes a pass the budget sees.
    order_.resize(n);
    const std::uint32_t most = *std::max_element(count_.begin(), count_.end());
    if (most <= n) {
        std::vector<std::uint32_t> first(std::size_t(most) + 2, 0);
        for (std::uint32_t c : count_) ++first[c + 1];
        for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i % 4096 == 0 && !budget_.spend(1)) return false;
            order_[first[count_[i]]++] = i;
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return count_[a] < count_[b]; });
    }
    words_ = (n + 63) / 64;
    std::size_t entries = paths.leaves.size();
    dense_ = dense(double(n), double(leaves), double(entries));
    if (dense_) {
        through_.assign(leaves * words_, 0);
        span_.assign(leaves, {std::uint32_t(words_), 0});
    } else {
        // The ranks of the paths through each leaf, ascending.
        list_first_.assign(leaves + 1, 0);
        for (std::uint32_t l : paths.leaves) ++list_first_[l + 1];
        for (std::size_t l = 0; l < leaves; ++l) list_first_[l + 1] += list_first_[l];
        list_.assign(entries, 0);
    }
    std::vector<std::uint64_t> fill(dense_ ? 0 : leaves);
    for (std::size_t l = 0; l < fill.size(); ++l) fill[l] = list_first_[l];
    for (std::uint32_t r = 0; r < n; ++r) {
        if (!budget_.spend(1 + paths[order_[r]].size())) return false;
        for (std::uint32_t l : paths[order_[r]]) {
            if (dense_) {
                through_[l * words_ + r / 64] |= std::uint64_t(1) << (r % 64);
                span_[l].first = std::min(span_[l].first, r / 64);
                span_[l].second = r / 64 + 1;
            } else {
                list_[fill[l]++] = r;
            }
        }
    }
    // The bits beyond the last path count as closed.
    closed_.assign(words_, 0);
    if (n % 64) closed_.back() = ~std::uint64_t(0) << (n % 64);
    return true;
}

bool Search::dense(double paths, double leaves, double entries) {
    // Bitsets where they take not much more room than the lists (or little
    // room anyway): they close paths a word at a time.
    double bitsets = leaves * (paths / 64 + 1) * 8, lists = entries * 4 + leaves * 8;
    return bitsets <= options::kDenseFactor * lists || bitsets <= options::kDenseBytes;
}

double Search::memory_bytes(double paths, double leaves, double entries) {
    // count_ and order_, the closed set, then the sets of the leaves.
    double common = paths * double(sizeof(std::uint32_t) * 2) + (paths / 64 + 1) * 8;
    if (dense(paths, leaves, entries)) return common + leaves * (paths / 64 + 1) * 8;
    return common + entries * 4 + leaves * 8;
}

std::uint32_t Search::first_open(std::uint32_t from_rank) const {
    std::size_t w = from_rank / 64;
    if (w >= words_) return std::uint32_t(order_.size());
    std::uint64_t open = ~closed_[w] & (~std::uint64_t(0) << (from_rank % 64));
    while (!open) {
        if (++w == words_) return std::uint32_t(order_.size());
        open = ~closed_[w];
    }
    return std::uint32_t(w * 64 + std::countr_zero(open));
}

std::uint64_t Search::state_hash(const Subst &s) const { return chosen_hash_ ^ mix64(s.mapping_hash() + 0x51ED27); }

Search::MemoKey Search::state_key(const Subst &s) const {
    MemoKey k{chosen_conns_, chosen_falsum_, s};
    std::sort(k.conns.begin(), k.conns.end());
    std::sort(k.falsum.begin(), k.falsum.end());
    return k;
}

bool Search::known_failure(std::uint64_t hash, const Subst &s) const {
    if (!memo_.any(hash)) return false;
    MemoKey k = state_key(s);
    return memo_.contains(hash, [&](const MemoKey &m) {
        return m.conns == k.conns && m.falsum == k.falsum && m.subst.same_mapping(s);
    });
}

void Search::remember_failure(std::uint64_t hash, const Subst &s) {
    MemoKey k = state_key(s);
    std::size_t bytes = 96 + k.conns.size() * 8 + k.falsum.size() * 4 + k.subst.memory_bytes();
    memo_.insert(hash, std::move(k), bytes);
}

bool Search::hold(Frame &f) {
    // What the frame holds on the heap (its substitution is the parent
    // level's unifier's); the frames themselves, the unifiers, the undo list
    // and the choices are counted by the room their containers take (the
    // bits a frame's choice closes go to the undo list after the frame is
    // held).
    f.bytes = f.cands.capacity() * sizeof(Conn) + f.subst->memory_bytes();
    frame_bytes_ += f.bytes;
    const std::size_t used = frame_bytes_ + memo_.bytes() + stack_.capacity() * sizeof(Frame) +
                             unifiers_.size() * sizeof(prefix::Unifier) + undo_.capacity() * sizeof(undo_[0]) +
                             chosen_conns_.capacity() * sizeof(chosen_conns_[0]) +
                             chosen_falsum_.capacity() * sizeof(chosen_falsum_[0]);
    if (used <= next_look_) return true;
    // The branch may double again before the next look: that much must
    // still fit in what the system has left.
    next_look_ = 2 * used;
    return morvane::memory_fits(double(used)) || budget_.stop(Outcome::OutOfMemory);
}

bool Search::enter(Frame &f, std::uint32_t from_rank) {
    std::uint32_t r = first_open(from_rank);
    f.cursor = r;
    f.next = 0;
    f.trying = false;
    if (r == order_.size()) return true;  // no open path: the caller checks the substitution
    f.selected = order_[r];
    f.key = state_hash(*f.subst);
    if (count_[f.selected] == 0 || known_failure(f.key, *f.subst)) return false;
    auto path = p_.paths[f.selected];
    candidates(path, f.cands);
    return budget_.spend(1 + (path.size() + f.cands.size()) / 16);
}

void Search::choose(Frame &f, const Conn &c) {
    f.undo = undo_.size();
    const std::uint32_t r = f.cursor;
    closed_[r / 64] |= std::uint64_t(1) << (r % 64);
    undo_.push_back({r / 64, std::uint64_t(1) << (r % 64)});
    f.falsum_choice = c.negative == kFalsumEnd;
    if (f.falsum_choice) {
        chosen_falsum_.push_back(f.selected);
        chosen_hash_ ^= mix64(0xFA15EULL + f.selected);
        return;
    }
    std::uint64_t code = conn_code(c);
    chosen_conns_.push_back(code);
    chosen_hash_ ^= mix64(code);
    // Every open path through both ends is closed by the connection; every
    // path ranked before the selected one is closed already.
    if (!dense_) {
        // The paths through the end on fewer paths that hold the other end
        // too (the leaves of a path are in ascending order).
        std::uint32_t a = c.positive, b = c.negative;
        if (list_first_[b + 1] - list_first_[b] < list_first_[a + 1] - list_first_[a]) std::swap(a, b);
        const std::uint32_t *begin = &list_[list_first_[a]], *end = &list_[list_first_[a + 1]];
        for (const std::uint32_t *it = std::lower_bound(begin, end, r); it != end; ++it) {
            std::uint32_t rank = *it;
            std::uint64_t bit = std::uint64_t(1) << (rank % 64);
            if (closed_[rank / 64] & bit) continue;
            auto leaves = p_.paths[order_[rank]];
            if (!std::binary_search(leaves.begin(), leaves.end(), b)) continue;
            closed_[rank / 64] |= bit;
            undo_.push_back({rank / 64, bit});
        }
        budget_.spend(1 + (end - begin) / 16);
        return;
    }
    const std::uint64_t *a = &through_[std::size_t(c.positive) * words_], *b = &through_[std::size_t(c.negative) * words_];
    std::size_t from = std::max({r / 64, span_[c.positive].first, span_[c.negative].first});
    std::size_t to = std::min(span_[c.positive].second, span_[c.negative].second);
    for (std::size_t w = from; w < to; ++w) {
        std::uint64_t newly = a[w] & b[w] & ~closed_[w];
        if (newly) {
            closed_[w] |= newly;
            undo_.push_back({std::uint32_t(w), newly});
        }
    }
    budget_.spend(1 + (to > from ? to - from : 0) / 64);
}

void Search::unchoose(Frame &f, const Conn &c) {
    for (std::size_t i = f.undo; i < undo_.size(); ++i) closed_[undo_[i].first] &= ~undo_[i].second;
    undo_.resize(f.undo);
    if (f.falsum_choice) {
        chosen_falsum_.pop_back();
        chosen_hash_ ^= mix64(0xFA15EULL + f.selected);
    } else {
        std::uint64_t code = conn_code(c);
        chosen_conns_.pop_back();
        chosen_hash_ ^= mix64(code);
    }
}

Outcome Search::run() {
    try {
        if (!prepare()) return budget_.outcome();
        if (hopeless_) return Outcome::Failed;
        prefix::Ordering &ordering = p_.ordering;
        stack_.clear();
        stack_.push_back(Frame{});
        stack_.back().subst = &empty_;
        if (unifiers_.empty()) unifiers_.emplace_back(p_.tree.kinds, &budget_);
        frame_bytes_ = 0;
        bool ok = enter(stack_.back(), 0);
        if (!hold(stack_.back())) return Outcome::OutOfMemory;
        // `found`: the top frame has no open path left (a candidate success).
        auto at_end = [&](const Frame &f) { return f.cursor == order_.size(); };
        bool failed_top = !ok;
        for (;;) {
            if (budget_.stopped()) return budget_.outcome();
            Frame &f = stack_.back();
            bool fail = failed_top;
            failed_top = false;
            if (!fail && at_end(f)) {
                if (ordering.admissible(*f.subst)) {
                    mating_.clear();
                    for (std::size_t i = 0; i + 1 < stack_.size(); ++i)
                        mating_.push_back(stack_[i].cands[stack_[i].next - 1]);
                    result_ = *f.subst;
                    return Outcome::Proved;
                }
                fail = true;
            }
            if (!fail) {
                prefix::Unifier &u = unifiers_[stack_.size() - 1];
                if (!f.trying) {
                    if (f.next == f.cands.size()) {
                        remember_failure(f.key, *f.subst);
                        fail = true;
                    } else {
                        const Conn &c = f.cands[f.next++];
                        u.reset(p_.prefix[c.positive], p_.prefix[c.negative == kFalsumEnd ? c.positive : c.negative],
                                *f.subst);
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
                    child.subst = &u.current();
                    stack_.push_back(std::move(child));
                    if (unifiers_.size() < stack_.size()) unifiers_.emplace_back(p_.tree.kinds, &budget_);
                    failed_top = !enter(stack_.back(), cursor);
                    if (!hold(stack_.back())) return Outcome::OutOfMemory;
                    continue;
                }
            }
            // The top frame failed: back to its parent's next unifier.
            frame_bytes_ -= stack_.back().bytes;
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
