// Reference fits of R's stats::lowess, shared by the smoother and normalization tests.
#pragma once

#include <vector>

namespace virelda {
namespace {

struct LowessReference {
    const char* name;
    double f;
    int nsteps;
    double delta;
    std::vector<double> x, y, fit;
};
#include "normalize/lowess_reference_data.inc"

}  // namespace
}  // namespace virelda
