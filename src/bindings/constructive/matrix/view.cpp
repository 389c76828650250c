#include "bindings/constructive/matrix/view.hpp"

#include <memory>
#include <vector>

#include "kit/bridge.hpp"
#include "kit/store.hpp"

namespace morvane::matrix_module {

namespace store = morvane::store;

namespace {

class ViewBuilder {
  public:
    // With `classes` the atoms are numbered by equality (for searches);
    // without, every atom is class 0 (for a tree that is only built).
    ViewBuilder(mx::Formulas &f, bool classes) : f_(f) {
        if (classes) {
            store_ = std::make_unique<store::Store>();
            bridge_ = std::make_unique<store::Bridge>(S.ast, *store_);
        }
    }

    // The view node of `root` and of everything below it (iterative).
    std::uint32_t node(PyObject *root) {
        struct Frame {
            PyObject *o;
            mx::Shape shape;
            PyObject *l, *r;
            int done;
        };
        std::vector<Frame> stack;
        std::vector<std::uint32_t> out;
        auto start = [&](PyObject *o) {
            check(ticker_.tick());
            if (std::uint32_t known = ids_.find(o); known != store::ObjectNumbers::kNone) {
                out.push_back(known);
                return;
            }
            int k = ast::kind_of(S.ast, o);
            mx::Shape shape;
            PyObject *l = nullptr, *r = nullptr;
            if (k == ast::AND || k == ast::OR || k == ast::IMPLIES) {
                shape = k == ast::AND ? mx::AND : k == ast::OR ? mx::OR : mx::IMPLIES;
                l = ast::as_node(o)->f[ast::LEFT];
                r = ast::as_node(o)->f[ast::RIGHT];
            } else if (k >= 0) {
                // Every other node is atomic but a negation or an equivalence.
                shape = k == ast::NOT || k == ast::IFF ? mx::OTHER : mx::ATOMIC;
            } else if (truth(S.is_atomic, o)) {
                shape = mx::ATOMIC;
            } else if (isinstance(o, S.and_cls) || isinstance(o, S.or_cls) || isinstance(o, S.implies_cls)) {
                shape = isinstance(o, S.and_cls) ? mx::AND : isinstance(o, S.or_cls) ? mx::OR : mx::IMPLIES;
                keep_.push_back(getattr(o, S.names.left));
                l = keep_.back().ptr();
                keep_.push_back(getattr(o, S.names.right));
                r = keep_.back().ptr();
            } else {
                shape = mx::OTHER;
            }
            if (l) {
                stack.push_back({o, shape, l, r, 0});
                return;
            }
            out.push_back(leaf(o, shape, k));
        };
        start(root);
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.done < 2) {
                PyObject *kid = f.done++ == 0 ? f.l : f.r;
                start(kid);
                continue;
            }
            std::uint32_t r = out.back();
            out.pop_back();
            std::uint32_t l = out.back();
            out.pop_back();
            std::uint32_t me = add(f.o, mx::ViewNode{f.shape, 0, l, r, 0});
            out.push_back(me);
            stack.pop_back();
        }
        return out.back();
    }

    // Sides read through attributes (formulas of classes that are not the
    // model's own) are owned here.
    void hand_over(nb::list &keep) {
        for (nb::object &o : keep_) keep.append(o);
    }

  private:
    std::uint32_t add(PyObject *o, mx::ViewNode n) {
        std::uint32_t me = std::uint32_t(f_.view.nodes.size());
        f_.view.nodes.push_back(n);
        f_.formulas.push_back(o);
        ids_.add(o, me);
        return me;
    }
    std::uint32_t leaf(PyObject *o, mx::Shape shape, int kind) {
        std::uint32_t atom = 0;
        if (bridge_) {
            store::Id id = bridge_->intern(o);
            if (id == store::kNoId) throw nb::python_error();
            if (id >= class_of_.size()) class_of_.resize(std::size_t(id) + 1, kNoClass);
            if (class_of_[id] == kNoClass) class_of_[id] = classes_++;
            atom = class_of_[id];
        }
        std::uint8_t flags = 0;
        // Only a predicate application (or an object of no node class) can
        // be falsum or verum.
        if (shape == mx::ATOMIC && (kind == ast::PREDICATE_APP || kind < 0)) {
            if (truth(S.is_falsum, o)) flags |= mx::FALSUM;
            if (truth(S.is_verum, o)) flags |= mx::VERUM;
        }
        return add(o, mx::ViewNode{shape, flags, 0, 0, atom});
    }

    mx::Formulas &f_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<store::Bridge> bridge_;
    // The view node of each formula object read, and the equality class of
    // each atom's store id (ids are dense): flat tables, which a formula of
    // millions of nodes fills and frees at the cost of a few large blocks.
    store::ObjectNumbers ids_;
    static constexpr std::uint32_t kNoClass = ~std::uint32_t(0);
    std::vector<std::uint32_t> class_of_;
    std::uint32_t classes_ = 0;
    std::vector<nb::object> keep_;
    morvane::Ticker ticker_{options::kTickNodes};
};

}  // namespace

void api_free(mx::Formulas *f) {
    if (!f) return;
    Py_XDECREF(f->keep);
    delete f;
}


mx::Formulas *read(PyObject *target, PyObject *premises, bool normalise, bool classes) {
    check(morvane::check_list(premises, "premises", true));
    auto f = std::make_unique<mx::Formulas>();
    nb::list keep;
    keep.append(normalise ? check(PyObject_CallOneArg(S.normalize, target)) : nb::borrow(target));
    nb::object ps = premises == Py_None ? nb::object(nb::tuple()) : check(PyList_AsTuple(premises));
    if (normalise) {
        nb::list norm;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ps.ptr()); ++i) {
            check(S.ticker.tick());
            norm.append(check(PyObject_CallOneArg(S.normalize, PyTuple_GET_ITEM(ps.ptr(), i))));
        }
        ps = check(PyList_AsTuple(norm.ptr()));
    }
    keep.append(ps);
    ViewBuilder vb(*f, classes);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ps.ptr()); ++i) f->premises.push_back(vb.node(PyTuple_GET_ITEM(ps.ptr(), i)));
    f->target = vb.node(PyList_GET_ITEM(keep.ptr(), 0));
    vb.hand_over(keep);
    f->keep = keep.release().ptr();
    return f.release();
}

mx::Formulas *api_read(PyObject *target, PyObject *premises, bool normalise) {
    return morvane::c_entry([&] { return read(target, premises, normalise, true); }, (mx::Formulas *)nullptr,
                            " while reading formulas for the formula tree");
}
}  // namespace morvane::matrix_module
