// The lowess normalization with a span and a number of robustness iterations other than the
// defaults, against R's lowess(x, y, f, iter) (make_lowess_settings_reference.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "input/run_types.hpp"
#include "normalize/lowess_normalization.hpp"

namespace virelda {
namespace {

#include "normalize/lowess_settings_reference.inc"

// Normalizes one array of the two reference channels; returns channel 2.
std::vector<double> normalizedChannel2(double span, int iterations, std::vector<double>* channel1 = nullptr) {
    const int n = static_cast<int>(kChannel1.size());
    Dimensions dims;
    dims.NumArrays = 1, dims.NumChannels = 2, dims.NumCases = 1, dims.SpotNumber = n;
    Design design;
    design.DyeCode = imatrix(0, 0, 0, 1);
    design.DyeCode[0][0] = 1, design.DyeCode[0][1] = 2;
    DArray intensity = darray(1, 1, 1, 2, 1, n);
    for (int s = 1; s <= n; ++s) {
        intensity[1][1][s] = kChannel1[static_cast<std::size_t>(s - 1)];
        intensity[1][2][s] = kChannel2[static_cast<std::size_t>(s - 1)];
    }
    std::ostringstream out;
    normalizeLowess(dims, design, intensity, out, span, iterations);
    std::vector<double> result;
    for (int s = 1; s <= n; ++s) result.push_back(intensity[1][2][s]);
    if (channel1)
        for (int s = 1; s <= n; ++s) channel1->push_back(intensity[1][1][s]);
    free_darray(intensity);
    free_imatrix(design.DyeCode);
    return result;
}

TEST(LowessSettings, SpanAndIterationsChangeTheFitAsInR) {
    const std::vector<double> byDefault = normalizedChannel2(kLowessSpan, kLowessIterations);
    for (const SettingsReference& ref : kSettingsReference) {
        std::vector<double> channel1;
        const std::vector<double> ours = normalizedChannel2(ref.span, ref.iterations, &channel1);
        ASSERT_EQ(ours.size(), ref.normalized.size());
        EXPECT_EQ(channel1, kChannel1);  // the reference channel is left as it is
        double furthestFromDefault = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_LE(std::fabs(ours[i] - ref.normalized[i]), 1e-12 * std::fabs(ref.normalized[i]))
                << "span " << ref.span << ", " << ref.iterations << " iterations, spot " << i + 1;
            furthestFromDefault = std::max(furthestFromDefault, std::fabs(ref.normalized[i] / byDefault[i] - 1));
        }
        // The setting matters for these data: the defaults would not pass the comparison.
        EXPECT_GT(furthestFromDefault, 1e-3) << "span " << ref.span;
    }
}

}  // namespace
}  // namespace virelda
