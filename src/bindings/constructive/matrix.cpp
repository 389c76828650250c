#include <nanobind/nanobind.h>
NB_MODULE(matrix, m) {}
