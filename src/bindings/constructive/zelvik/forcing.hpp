// The forcing relation of possible-worlds models: ZelvikModel.evaluate.
//
// `evaluate` reaches the subformulas through the model's own `evaluate`
// and `accessible_worlds`, so a derived class that redefines either sees
// every call.  When neither was replaced, it decides the whole formula at
// once and remembers what it decided for each subformula and world,
// instead of evaluating a subformula afresh at every successor.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::zelvik {

namespace nb = nanobind;

// Whether `world` forces `formula`, a bool.
nb::object evaluate(nb::handle self, nb::handle formula, nb::handle world);

}  // namespace morvane::zelvik
