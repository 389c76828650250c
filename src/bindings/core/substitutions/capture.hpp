// Whether a quantifier would capture a replacement, for the native walk.
//
// A quantifier over `bound` captures when a key of the mapping that is free
// in its body, and whose entry is still in the mapping, has a value in which
// `bound` is free.  Asked naively (the body's free variables, then the
// values' free variables, at every quantifier) this costs the body's size at
// every level of a deep formula.  The index answers it from two tables made
// once: for every variable free in some value, the keys whose values hold it;
// and for every node of the formula, the keys free in it (each shared node
// once, equal sets one vector), so that a chain of quantifiers over one body
// costs a step a level.
//
//   CaptureIndex index;
//   if (!index.build(mapping)) ...;            // while the mapping is whole
//   int k = index.key_of(bound);               // the key equal to `bound`
//   index.hide(k);                             // its entry is taken out
//   int c = index.captures(body, bound);       // 1, 0, kError, kUnknown
#pragma once

#include <Python.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "kit/mapping_index.hpp"

namespace morvane::substitutions {

class CaptureIndex {
  public:
    // Answers besides 1 and 0.
    static constexpr int kError = MappingIndex::kError;  // an exception is set, or give up
    static constexpr int kUnknown = -3;                   // the index cannot tell: ask the slow way

    bool built() const { return built_; }
    // Reads every entry of `mapping` (exactly a dict).  False with an
    // exception set when a value has no free variables to read.
    bool build(PyObject *mapping);

    // The index of the key equal to `var`, MappingIndex::kNone, kError.
    int key_of(PyObject *var) const { return entries_.key_of(var); }

    // An entry taken out of the mapping (and put back).
    void hide(int key) { ++hidden_[std::size_t(key)]; }
    void unhide(int key) { --hidden_[std::size_t(key)]; }

    // 1 when a key free in `body` whose entry is not taken out has a value
    // in which `bound` is free; 0 when none has; kError (an exception may be
    // set: the walk gives up); kUnknown when the keys free in the body would
    // take more memory than the index allows itself.  The nodes of `body`
    // must stay alive while the index is used.
    int captures(PyObject *body, PyObject *bound);

    // The keys free in `body` whose entries are not taken out, ascending, in
    // `out`: 1; 0 where the index cannot tell (as kUnknown above); -1 with
    // an exception set.
    int keys_in_mapping_free_in(PyObject *body, std::vector<int> &out);

    const MappingIndex &entries() const { return entries_; }
    bool hidden(int key) const { return hidden_[std::size_t(key)] != 0; }

  private:
    using Keys = std::shared_ptr<const std::vector<int>>;  // sorted key indices; NULL: none

    // The keys free in `root` (in `out`); false with an exception set, or
    // with `too_large_` when the index would outgrow its allowance.
    bool keys_free_in(PyObject *root, Keys &out);
    bool variable_keys(PyObject *var, Keys &out);

    bool built_ = false;
    bool too_large_ = false;
    MappingIndex entries_;
    std::vector<int> hidden_;                         // by key index: entries taken out
    std::unordered_map<PyObject *, Keys> free_keys_;  // by node
    std::unordered_map<int, Keys> singles_;           // {k} by key index
    std::size_t entries_held_ = 0;                    // key indices held in free_keys_'s own vectors
};

}  // namespace morvane::substitutions
