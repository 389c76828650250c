/*
 * Turns a Python formula tree into lists of its leaf positions, one list per path. The walk copies
 * the positions into flat node and child arrays, using its own stack instead of recursion. The
 * native code then measures the paths, and only if they fit in memory are they listed. Each path
 * comes back as leaf numbers, which index the position objects remembered during the walk.
 */
#include "bindings/constructive/matrix/paths.hpp"

#include <unordered_map>
#include <vector>

#include "bindings/constructive/matrix/position.hpp"
#include "constructive/matrix/paths.hpp"
#include "kit/memory.hpp"

namespace morvane::matrix_module {

nb::object tree_get_paths(nb::handle self) {
    nb::object root = getattr(self.ptr(), S.names.root);
    // The positions below the root as a native DAG (children first).
    std::vector<mx::Node> nodes;
    std::vector<std::uint32_t> children;
    std::vector<PyObject *> leaves;
    // Holds a reference to each position entered in index, so no address can be reused while it
    // serves as a key; the bare pointers in leaves rely on it too.
    std::vector<nb::object> keep;
    std::unordered_map<PyObject *, std::uint32_t> index;
    struct Frame {
        PyObject *pos;
        nb::object kids;  // a list, or None for a position without children to walk
        Py_ssize_t i = 0;
        int type;
    };
    std::vector<Frame> stack;
    std::vector<std::vector<std::uint32_t>> pending;  // child indices of open frames
    morvane::Ticker ticker(options::kTickPositions);
    // A plain position is judged by its type field; an object of another class is asked through
    // is_leaf, so an override counts.
    auto leaf_test = [&](PyObject *pos) -> bool {
        if (Py_TYPE(pos) == (PyTypeObject *)S.position_cls) return is_atom_type(getattr(pos, S.names.pos_type).ptr());
        nb::object r = check(PyObject_CallMethodNoArgs(pos, S.names.is_leaf));
        int t = PyObject_IsTrue(r.ptr());
        if (t < 0) throw nb::python_error();
        return t != 0;
    };
    // Gives the node number of a position and queues it for walking on first sight. A position
    // reached twice keeps its first number, so shared subtrees stay shared.
    auto open = [&](PyObject *pos) -> std::uint32_t {
        if (auto it = index.find(pos); it != index.end()) return it->second;
        check(ticker.tick());
        keep.push_back(nb::borrow(pos));
        std::uint32_t me = std::uint32_t(nodes.size());
        index.emplace(pos, me);
        if (leaf_test(pos)) {
            nodes.push_back(mx::Node{mx::ATOM, std::uint32_t(leaves.size()), 0, 0});
            leaves.push_back(pos);
            return me;
        }
        nb::object t = getattr(pos, S.names.pos_type);
        int type = mx::OTHER_TYPE;
        for (int k : {mx::ALPHA, mx::BETA, mx::PSI, mx::PHI})
            if (t.ptr() == S.types[k] || equal(t.ptr(), S.types[k])) {
                type = k;
                break;
            }
        nodes.push_back(mx::Node{mx::Type(type), mx::kNone, 0, 0});
        // For a type outside the four, children is not read: the frame gets an empty list and
        // closes with no children.
        nb::object kids = type == mx::OTHER_TYPE ? nb::object(check(PyList_New(0)))
                                                 : as_list(getattr(pos, S.names.children).ptr());
        stack.push_back({pos, kids, 0, type});
        pending.emplace_back();
        return me;
    };
    std::uint32_t top = open(root.ptr());
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.i < PyList_GET_SIZE(f.kids.ptr())) {
            // The index moves on before open runs, because open may push a frame and leave f
            // dangling.
            PyObject *kid = PyList_GET_ITEM(f.kids.ptr(), f.i++);
            bool fresh = index.find(kid) == index.end();
            std::uint32_t k = open(kid);
            // A fresh inner kid has just pushed its own pending list, so the parent's list is then
            // the second from the end. With one frame open, such a kid makes the size 2 and its
            // number goes to pending[0]; a leaf or a known kid leaves the size at 1, which also
            // gives pending[0].
            pending[pending.size() - (fresh && nodes[k].type != mx::ATOM ? 2 : 1)].push_back(k);
            continue;
        }
        std::uint32_t me = index[f.pos];
        // The child numbers are written in one go when the frame closes, which keeps each node's
        // children contiguous in the shared array.
        nodes[me].first_child = std::uint32_t(children.size());
        nodes[me].child_count = std::uint32_t(pending.back().size());
        children.insert(children.end(), pending.back().begin(), pending.back().end());
        pending.pop_back();
        stack.pop_back();
    }
    double count, entries;
    morvane::Budget budget(morvane::signal_poll());
    if (!mx::measure(nodes, children, top, budget, count, entries)) {
        morvane::raise_for(budget.outcome(), " while listing the paths");
        throw nb::python_error();
    }
    // Python lists: one per path (header and slots) and the outer list,
    // with the native paths (twice, while they are made) beside them.
    if (!morvane::memory_fits(count * options::kPathListBytes + entries * options::kPathEntryBytes)) {
        PyErr_SetString(PyExc_MemoryError, "the paths of this formula tree do not fit in memory");
        throw nb::python_error();
    }
    mx::Paths paths;
    if (!mx::list_paths(nodes, children, top, budget, paths)) {
        if (budget.outcome() == morvane::Outcome::OutOfMemory)
            morvane::raise_does_not_fit("the paths of this formula tree");
        else morvane::raise_for(budget.outcome(), " while listing the paths");
        throw nb::python_error();
    }
    // Appended, not set: the ticks may let other threads run, and they
    // must never meet a list with empty slots.
    nb::object out = check(PyList_New(0));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto path = paths[i];
        // The extra one makes an empty path count as work too.
        check(ticker.tick(std::uint32_t(path.size() + 1)));
        nb::object l = check(PyList_New(Py_ssize_t(path.size())));
        // PyList_SET_ITEM steals a reference, so each slot needs a new one.
        for (std::size_t j = 0; j < path.size(); ++j) PyList_SET_ITEM(l.ptr(), Py_ssize_t(j), Py_NewRef(leaves[path[j]]));
        check(PyList_Append(out.ptr(), l.ptr()) == 0);
    }
    return out;
}
}  // namespace morvane::matrix_module
