/*
 * Collects the mapping keys free in each formula node by a post-order walk on an explicit stack,
 * so deep nesting uses heap and not the C stack. Both questions asked about a body go through
 * keys_free_in, which remembers its sets by node address. Hidden entries are filtered out only
 * when answering, so hiding or unhiding a key leaves the remembered sets valid. build must come
 * first, since it sizes the hidden counts. Once the sets outgrow their allowance, too_large_ stays
 * set and later questions are turned away at once.
 */
#include "bindings/core/substitutions/capture.hpp"

#include <algorithm>

#include "bindings/core/substitutions/state.hpp"
#include "core/substitutions/options.hpp"
#include "kit/poll.hpp"
#include "kit/walk.hpp"

namespace morvane::substitutions {

bool CaptureIndex::build(PyObject *mapping) {
    built_ = true;
    if (!entries_.build(mapping, S.ast->free_variables)) return false;
    // Counts rather than flags: a key hidden twice must be unhidden twice before its entry counts
    // again.
    hidden_.assign(entries_.size(), 0);
    return true;
}

bool CaptureIndex::variable_keys(PyObject *var, Keys &out) {
    int k = key_of(var);
    if (k == kError) return false;
    if (k == MappingIndex::kNone) {
        out.reset();
        return true;
    }
    // One vector for each key, so that equal single sets share a pointer and finish can merge them
    // without comparing contents.
    Keys &single = singles_[k];
    if (!single) single = std::make_shared<const std::vector<int>>(1, k);
    out = single;
    return true;
}

bool CaptureIndex::keys_free_in(PyObject *root, Keys &out) {
    struct Frame {
        PyObject *node;
        int h;
        walk::Kids kids;
        Py_ssize_t i = 0;
        std::vector<Keys> parts;  // the children's sets that are not empty
    };
    std::vector<Frame> stack;
    Ticker ticker;

    // 0: `v` holds the node's set; 1: a frame was pushed; -1: failure.
    auto enter = [&](PyObject *n, Keys &v) -> int {
        int h = handler_of(n);
        if (h < 0) return -1;  // the walk gives up on it too
        if (h == ast::VARIABLE) return variable_keys(n, v) ? 0 : -1;
        if (h == ast::CONSTANT) {
            v.reset();
            return 0;
        }
        // A stored null is a hit as well: the node was walked and no key is free in it.
        auto it = free_keys_.find(n);
        if (it != free_keys_.end()) {
            v = it->second;
            return 0;
        }
        Frame f{n, h};
        if (!walk::kids_of(n, h, walk::Order::FREE, S.names.body, f.kids)) return -1;
        stack.push_back(std::move(f));
        return 1;
    };
    // The union of the parts (each sorted), without `drop`.
    auto finish = [&](Frame &f, int drop) -> Keys {
        std::vector<Keys> &p = f.parts;
        // Sorting by pointer only brings repeats of one shared set together; the resulting order
        // carries no meaning.
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
        if (p.empty()) return nullptr;
        bool dropped = drop >= 0 && std::any_of(p.begin(), p.end(), [&](const Keys &k) {
                           return std::binary_search(k->begin(), k->end(), drop);
                       });
        if (p.size() == 1 && !dropped) return p[0];
        // With parts {1,4} and {2,4} and drop 4, the merged list 1,2,4,4 becomes 1,2,4 and then
        // {1,2}. The erase relies on `dropped`, which proves that lower_bound lands on the key
        // itself.
        std::vector<int> all;
        for (const Keys &k : p) all.insert(all.end(), k->begin(), k->end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        if (dropped) all.erase(std::lower_bound(all.begin(), all.end(), drop));
        if (all.empty()) return nullptr;
        entries_held_ += all.size();
        return std::make_shared<const std::vector<int>>(std::move(all));
    };

    Keys v;
    int r = enter(root, v);
    while (r > 0 && !stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.kids.n) {
            if (!ticker.tick()) return false;
            r = enter(f.kids.at(f.i++), v);  // may push: `f` is not used after this
            if (r < 0) return false;
            if (r == 0 && v) stack.back().parts.push_back(std::move(v));
            // A child answered at once gives 0, which would end the loop while its parent is still
            // on the stack.
            r = 1;
            continue;
        }
        int drop = MappingIndex::kNone;
        if (f.h == ast::FORALL || f.h == ast::EXISTS) {
            drop = key_of(ast::as_node(f.node)->f[ast::QVAR]);
            if (drop == kError) return false;
        }
        v = finish(f, drop);
        // The allowance grows with the formula: 100 nodes already stored add 800 indices to the
        // constant.
        if (entries_held_ > options::kCaptureIndexEntries + 8 * free_keys_.size()) {
            too_large_ = true;
            return false;
        }
        free_keys_.emplace(f.node, v);
        stack.pop_back();
        // Copied, not moved: when the last frame is popped, `v` must still hold the root's set for
        // `out`.
        if (!stack.empty() && v) stack.back().parts.push_back(v);
    }
    if (r < 0) return false;
    out = std::move(v);
    return true;
}

int CaptureIndex::captures(PyObject *body, PyObject *bound) {
    if (too_large_) return kUnknown;
    int v = entries_.variable_of(bound);
    if (v < 0) return v == MappingIndex::kNone ? 0 : kError;  // no value holds it
    const std::vector<int> &holders = entries_.holders(v);
    Keys free;
    if (!keys_free_in(body, free)) return too_large_ ? kUnknown : kError;
    if (!free) return 0;
    // Through the shorter of the two sorted lists.
    bool by_holders = holders.size() <= free->size();
    // Three holders against a thousand free keys take three binary searches, not a thousand.
    const std::vector<int> &walk = by_holders ? holders : *free, &other = by_holders ? *free : holders;
    for (int k : walk)
        if (!hidden_[std::size_t(k)] && std::binary_search(other.begin(), other.end(), k)) return 1;
    return 0;
}

int CaptureIndex::keys_in_mapping_free_in(PyObject *body, std::vector<int> &out) {
    out.clear();
    if (too_large_) return 0;
    Keys free;
    if (!keys_free_in(body, free)) return too_large_ ? 0 : -1;
    if (free)
        for (int k : *free)
            if (!hidden_[std::size_t(k)]) out.push_back(k);
    return 1;
}

}  // namespace morvane::substitutions
