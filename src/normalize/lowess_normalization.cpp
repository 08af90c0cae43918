#include "normalize/lowess_normalization.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "normalize/lowess.hpp"
#include "numeric/log_sum.hpp"
#include "numeric/order.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

const char* const kLowessIntroduction =
    "\n\n************************************************************************\n"
    "In order to adjust the Dye effect,\n"
    "you may want to use the nonlinear normalization\n"
    "---Lowess Fit Method---to normalize your ratios.\n\n"
    "References for Lowess Normalization:\n\n"
    "Dudoit S, Yang YH, Callow MJ, Speed TP (2000). Statistical methods for\n"
    "    identifying differentially expressed genes in replicated cDNA microarray\n"
    "    experiments. Technical Report 578, Department of Statistics, UC Berkeley.\n"
    "Yang YH, Dudoit S, Luu P, Speed TP (2001). Normalization for cDNA microarray\n"
    "    data. In: Microarrays: Optical Technologies and Informatics,\n"
    "    Proceedings of SPIE 4266: 141-152.\n"
    "Tseng GC, Oh MK, Rohlin L, Liao JC, Wong WH (2001). Issues in cDNA microarray\n"
    "    analysis: quality filtering, channel normalization, models of variations\n"
    "    and assessment of gene effects. Nucleic Acids Research 29: 2549-2557.\n"
    "\n"
    "\n************************************************************************\n\n"
    "\n";

namespace {

constexpr int kDotEvery = 1000;         // one dot per this many spots
constexpr int kLineBreakEvery = 100000; // line break after the dot of these positions (from 1 on)

// ln(num / den). The quotient is formed first, as one logarithm; only when it leaves the range
// of normal doubles (absurdly large or small intensities) is the difference of the two
// logarithms taken, which keeps the log ratio finite.
double logRatio(double num, double den) {
    const double q = num / den;
    return std::isnormal(q) ? std::log(q) : std::log(num) - std::log(den);
}

// Average log intensity of spot s: ln of the product of its positive values over all nc rows,
// divided by nc (not by the number of positive values).
double averageLogIntensity(const DMatrix& x, int nc, int s) {
    return logSumOfPositive(nc, [&](int c) { return x[c + 1][s]; }).sum / nc;
}

// The bytes of one array's work in a block: its work matrix, the order of its channels, and
// what lowess_normalization allocates (A, its order, sortedA, sortedM, fit, robustness weights
// and residuals).
std::size_t lowessWorkBytes(int n, int nc) {
    using detail::blockPiece;
    using detail::blockSum;
    using detail::blockTimes;
    const auto un = static_cast<std::size_t>(n) + 1, unc = static_cast<std::size_t>(nc) + 1;
    std::size_t bytes = blockSum(detail::matrixBytes<double>(unc, un), blockPiece(unc, sizeof(int)));
    bytes = blockSum(bytes, blockTimes(6, blockPiece(un, sizeof(double))));
    return blockSum(bytes, blockPiece(un, sizeof(int)));
}

}  // namespace

LowessProgress progressDots(std::ostream& out) {
    return [&out](LowessStep step, int n) {
        const bool lineBreaks = step == LowessStep::AverageLogIntensity;
        std::string dots;
        for (int p = 0; p < n; p += kDotEvery) {
            dots += '.';
            if (lineBreaks && p >= kLineBreakEvery && p % kLineBreakEvery == 0) dots += '\n';
        }
        out << dots;
        out.flush();
    };
}

namespace {

// Every spot's fit, in A order, kept for the spots corrected without entering the fit.
struct FitCurves {
    std::vector<double> sortedA;
    std::vector<std::vector<double>> fit;  // [j - 2]
};

// lowess_normalization over all n spots; the curves are kept when `curves` is given.
void fitEverySpot(DMatrix& x, int n, int nc, double f, int iter, double delta, const LowessProgress& progress,
                  FitCurves* curves) {
    if (n < 1) return;

    // A, from the rows as they come in; it serves every row's fit.
    DVector A = dvector(0, n - 1);
    for (int s = 1; s <= n; ++s) A[s - 1] = averageLogIntensity(x, nc, s);
    progress(LowessStep::AverageLogIntensity, n);

    // Spots in A order (equal values keep spot order); A itself stays in spot order. A is the
    // same for every row, so its order and sorted copy are taken once.
    IVector order = ivector(0, n - 1);
    forder(A.span(), order.span());
    DVector sortedA = dvector(0, n - 1);
    for (int k = 0; k < n; ++k) sortedA[k] = A[order[k] - 1];
    const double distance = (sortedA[n - 1] - sortedA[0]) * delta;

    DVector sortedM = dvector(0, n - 1);
    DVector fit = dvector(0, n - 1);
    DVector rw = dvector(0, n - 1);
    DVector res = dvector(0, n - 1);
    const DVector& reference = x[1];
    for (int j = 2; j <= nc; ++j) {
        // Log ratios to the uncorrected reference, a non-positive value counting as 1, taken
        // straight into A order.
        DVector& row = x[j];
        for (int k = 0; k < n; ++k) {
            const int s = order[k];
            const double num = row[s] > 0 ? row[s] : 1.0;
            const double den = reference[s] > 0 ? reference[s] : 1.0;
            sortedM[k] = logRatio(num, den);
        }
        progress(LowessStep::LogRatios, n);
        progress(LowessStep::LogRatiosInOrder, n);

        clowess(sortedA.span(), sortedM.span(), f, iter, distance, fit.span(), rw.span(), res.span());

        // Back to spot order: the fit at position k belongs to spot order[k].
        for (int k = 0; k < n; ++k) row[order[k]] /= std::exp(fit[k]);
        if (curves) curves->fit.emplace_back(fit.span().begin(), fit.span().end());
        progress(LowessStep::Corrected, n);
    }

    if (curves) curves->sortedA.assign(sortedA.span().begin(), sortedA.span().end());
    free_dvector(res);
    free_dvector(rw);
    free_dvector(fit);
    free_dvector(sortedM);
    free_dvector(sortedA);
    free_ivector(order);
    free_dvector(A);
}

// The fit at A = a: linear between the two nearest fitted spots, the end values beyond them.
double curveAt(const std::vector<double>& sortedA, const std::vector<double>& fit, double a) {
    const auto hi = std::lower_bound(sortedA.begin(), sortedA.end(), a);
    if (hi == sortedA.begin()) return fit.front();
    if (hi == sortedA.end()) return fit.back();
    const auto k = static_cast<std::size_t>(hi - sortedA.begin());
    const double a0 = sortedA[k - 1], a1 = sortedA[k];
    if (a1 <= a0) return fit[k];
    return fit[k - 1] + (fit[k] - fit[k - 1]) * (a - a0) / (a1 - a0);
}

bool allNumbers(const DMatrix& x, int nc, int s) {
    for (int c = 1; c <= nc; ++c)
        if (std::isnan(x[c][s])) return false;
    return true;
}

}  // namespace

void lowess_normalization(DMatrix& x, int n, int nc, double f, int iter, double delta,
                          const LowessProgress& progress, int fitCount) {
    if (fitCount < 0 || fitCount > n) fitCount = n;
    std::vector<int> fitted;
    bool every = fitCount == n;
    for (int s = 1; s <= n && every; ++s) every = allNumbers(x, nc, s);
    if (every) {
        fitEverySpot(x, n, nc, f, iter, delta, progress, nullptr);
        return;
    }
    for (int s = 1; s <= fitCount; ++s)
        if (allNumbers(x, nc, s)) fitted.push_back(s);
    const int m = static_cast<int>(fitted.size());
    if (m < 1) return;
    DMatrix part = dmatrix(1, nc, 1, m);
    for (int c = 1; c <= nc; ++c)
        for (int i = 0; i < m; ++i) part[c][i + 1] = x[c][fitted[static_cast<std::size_t>(i)]];
    FitCurves curves;
    fitEverySpot(part, m, nc, f, iter, delta, progress, &curves);
    for (int c = 1; c <= nc; ++c)
        for (int i = 0; i < m; ++i) x[c][fitted[static_cast<std::size_t>(i)]] = part[c][i + 1];
    free_dmatrix(part);
    // The spots after fitCount that hold numbers, corrected by the curve at their own A.
    for (int s = fitCount + 1; s <= n; ++s) {
        const double a = averageLogIntensity(x, nc, s);
        for (int j = 2; j <= nc; ++j)
            if (!std::isnan(x[j][s])) x[j][s] /= std::exp(curveAt(curves.sortedA, curves.fit[static_cast<std::size_t>(j - 2)], a));
    }
}

void normalizeLowess(const Dimensions& dims, const Design& design, DArray& Intensity, std::ostream& out,
                     double span, int iterations, const LowessObserver& observe) {
    out << kLowessIntroduction;
    out << "\n\nLowess Fit Normalization is Running.\n"
        << "\nPlease wait.";
    out.flush();

    // One array per task, each with its own work matrix; a task keeps its progress dots, and
    // they are printed in array order as the arrays are done.
    const int nc = dims.NumChannels, n = dims.SpotNumber;
    const auto un = static_cast<std::size_t>(n < 0 ? 0 : n);
    std::vector<std::string> dots(static_cast<std::size_t>(std::max(dims.NumArrays, 0)));
    auto normalizeArray = [&](std::size_t task) {
        const int a = static_cast<int>(task) + 1;
        std::ostringstream text;
        try {
            if (observe) observe(a, LowessMoment::Before);
            {
                // On a worker, each array's work comes from a block of its own that goes back to
                // the system when the array is done. From the worker's heap, it would be kept
                // there for a reuse that never comes: the run's memory would grow by one array's
                // work for every thread.
                detail::TableBlockScope scratch(onWorker() ? lowessWorkBytes(n, nc) : 0,
                                                detail::kTaskBlockMinimum);
                IVector channelOrder = ivector(0, nc - 1);  // entry m - 1: the channel that goes into row m
                DMatrix work = dmatrix(1, nc, 1, n);
                // Row m holds the channel with the dye of channel m of array 1; row 1 is the reference.
                iorder(design.DyeCode[a - 1].span(0, static_cast<std::size_t>(nc)), channelOrder.span());
                for (int m = 1; m <= nc; ++m) {
                    const auto from = Intensity[a][channelOrder[m - 1]].span(1, un);
                    std::copy(from.begin(), from.end(), work[m].span(1, un).begin());
                }
                lowess_normalization(work, n, nc, span, iterations, kLowessDeltaFraction, progressDots(text),
                                     fitSpots(dims));
                for (int m = 1; m <= nc; ++m) {
                    const auto from = work[m].span(1, un);
                    std::copy(from.begin(), from.end(), Intensity[a][channelOrder[m - 1]].span(1, un).begin());
                }
                free_dmatrix(work);
                free_ivector(channelOrder);
            }
            if (observe) observe(a, LowessMoment::After);
        } catch (...) {
            dots[task] = text.str();
            throw;
        }
        dots[task] = text.str();
    };
    parallelOrdered(dots.size(), normalizeArray, [&](std::size_t task) {
        out << dots[task];
        out.flush();
        std::string().swap(dots[task]);
    });
}

}  // namespace virelda
