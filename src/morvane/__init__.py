"""morvane: formula trees of many-sorted first-order logic and provers for
intuitionistic propositional logic, implemented as C++ extension modules."""
