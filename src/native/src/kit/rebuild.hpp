// The driver of walks that rebuild a tree bottom-up with an explicit stack
// (the substitution walks): each open node is a frame, each finished child
// a result on one stack, so trees of any depth are walked without
// recursion.
//
// The walk derives from Rebuild<Walk, Frame> (a friend of it) and defines
//   bool enter(PyObject *node, Frame *parent)  -> pushes the node's result on
//       `results_`, or a frame on `frames_` (with `base` = results_.size());
//       false on failure.  `parent` is NULL for the root; pushing a frame
//       may move the frames, so it reads what it needs of the parent first;
//   PyObject *next_child(Frame &f)           -> the next child, NULL when done;
//   PyObject *close(Frame &f)                -> the node's result from its
//       children's, results_[f.base ...] (new reference, NULL on failure);
//   void closed(Frame &f, PyObject *result)  -> after a frame's result is made.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

namespace morvane {

template <class Walk, class Frame>
class Rebuild {
  public:
    ~Rebuild() {
        for (PyObject *r : results_) Py_DECREF(r);
    }

  protected:
    // The result of the walk from `root` (new reference), or NULL when a
    // step failed; the frames open then are left on `frames_`.
    PyObject *drive(PyObject *root) {
        Walk &w = static_cast<Walk &>(*this);
        bool ok = w.enter(root, nullptr);
        while (ok && !frames_.empty()) {
            Frame &f = frames_.back();
            if (PyObject *kid = w.next_child(f)) {
                ok = w.enter(kid, &f);  // may push: `f` is not used after this
                continue;
            }
            PyObject *result = w.close(f);
            if (!result) return nullptr;
            for (std::size_t i = f.base; i < results_.size(); ++i) Py_DECREF(results_[i]);
            results_.resize(f.base);
            w.closed(f, result);
            results_.push_back(result);
            frames_.pop_back();
        }
        if (!ok) return nullptr;
        PyObject *result = results_.back();
        results_.pop_back();
        return result;
    }

    std::vector<Frame> frames_;
    std::vector<PyObject *> results_;  // owned
};

}  // namespace morvane
