#include "normalize/background.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLog2Pi = 1.837877066409345483560659472811;   // log(2 pi)
constexpr double kInvSqrt2Pi = 0.398942280401432677939946059934;  // 1 / sqrt(2 pi)
constexpr double kInvSqrt2 = 0.707106781186547524400844362105;
constexpr double kSignalFloor = 1e-6;  // limma's smallest signal; here only for fits of nothing
constexpr std::size_t kMinimumValues = 4;

// Nelder and Mead's simplex as Nash (1990) gives it and R's optim runs it: reflection,
// expansion and contraction factors, the relative tolerance on the spread of the simplex's
// values (the square root of the machine epsilon), the largest number of function values, and
// the value that stands for one that is not finite.
constexpr double kReflection = 1.0;
constexpr double kContraction = 0.5;
constexpr double kExpansion = 2.0;
constexpr double kRelativeTolerance = 1.490116119384765625e-8;
constexpr int kMaxEvaluations = 500;
constexpr double kBigValue = 1.0e35;
constexpr double kFirstStep = 0.1;  // the starting simplex steps a tenth of the largest parameter

// The finite values of x, ascending, each distinct value once with the number of spots that
// have it: integer scanner values repeat a lot, and the likelihood is a sum over values.
struct Sample {
    std::vector<double> value;
    std::vector<double> count;
    std::size_t n = 0;
};

Sample distinctValues(const std::vector<double>& values, std::vector<double>& sorted) {
    sorted = values;
    std::sort(sorted.begin(), sorted.end());
    Sample s;
    s.n = sorted.size();
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        s.value.push_back(sorted[i]);
        s.count.push_back(static_cast<double>(j - i));
        i = j;
    }
    return s;
}

// R's quantile of type 7 of sorted values: linear interpolation between order statistics, with
// the position counted from 1 as R counts it (its rounding shows in the last bits).
double quantile7(const std::vector<double>& sorted, double p) {
    const double index = 1 + static_cast<double>(sorted.size() - 1) * p;
    const double lo = std::floor(index);
    const auto l = static_cast<std::size_t>(lo) - 1;
    const double h = index - lo;
    if (h == 0 || sorted[l + 1] == sorted[l]) return sorted[l];
    return (1 - h) * sorted[l] + h * sorted[l + 1];
}

// R's mean: the sum in extended precision, then the mean of what is left over added.
template <class Value>
double meanOf(std::size_t n, Value value) {
    long double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += value(i);
    s /= static_cast<long double>(n);
    long double t = 0;
    for (std::size_t i = 0; i < n; ++i) t += value(i) - s;
    return static_cast<double>(s + t / static_cast<long double>(n));
}

using Params = std::array<double, 3>;  // mu, log sigma, log alpha

// The model at one point of the simplex.
struct Model {
    double mu, sigma, alpha, s2, a2;
    explicit Model(const Params& par)
        : mu(par[0]), sigma(std::exp(par[1])), alpha(std::exp(par[2])), s2(sigma * sigma), a2(alpha * alpha) {}
};

// The log-density of x by the second-order saddle-point approximation (Ritchie et al. 2007):
//   log f(x) = K(t) - t x - log(2 pi K''(t)) / 2 + K''''(t) / (8 K''(t)^2) - 5 K'''(t)^2 / (24 K''(t)^3)
// with K(t) = mu t + sigma^2 t^2 / 2 - log(1 - alpha t) the cumulant generating function and t
// the saddle point, K'(t) = x.
//
// Found as limma finds it (Silver et al. 2009): Newton's method on K'(t) = x from an upper bound
// of the root (K' rises and is convex below 1 / alpha, so the iterates come down to the root
// from above), stopped at the first step below kNewtonStep or after kNewtonSteps, and the terms
// of log f taken as written. Far from the data (the simplex's first steps can reach sigma or
// alpha of e^100 and more) this stops short of the root and loses digits, and the simplex's path
// depends on the values it gets there: this is the value the path follows.
constexpr double kNewtonStep = 1e-10;
constexpr int kNewtonSteps = 50;
constexpr double kTwoPi = 6.283185307179586476925286766559;

double saddleLogDensityAsLimma(const Model& m, double x) {
    const double e = x - m.mu;
    // From K'(t) = x: sigma^2 t < e, and for t >= 0 also alpha / (1 - alpha t) <= e.
    const double belowSignal = std::max(0.0, (e - m.alpha) / (std::fabs(e) * m.alpha));
    const double belowNormal = e / m.s2;
    double t = std::min(belowSignal, belowNormal);
    for (int k = 0; k < kNewtonSteps; ++k) {
        const double omat = 1 - m.alpha * t;
        const double slope = m.s2 + m.a2 / (omat * omat);
        const double step = (m.mu + m.s2 * t + m.alpha / omat - x) / slope;
        t -= step;
        if (std::fabs(step) < kNewtonStep) break;
    }
    const double omat = 1 - m.alpha * t;
    const double k1 = m.mu * t + m.s2 * t * t / 2 - std::log(omat);
    const double k2 = m.s2 + m.a2 / (omat * omat);
    const double k3 = 2 * m.a2 * m.alpha / (omat * omat * omat);
    const double k4 = 6 * m.a2 * m.a2 / (omat * omat * omat * omat);
    return -0.5 * std::log(kTwoPi * k2) - x * t + k1 + k4 / (8 * k2 * k2) - 5 * k3 * k3 / (24 * k2 * k2 * k2);
}

// The same log-density in closed form, accurate wherever it is finite. With d = x - mu and
// u = 1 - alpha t > 0 the saddle point solves sigma^2 u^2 + (alpha d - sigma^2) u - alpha^2 = 0,
// whose positive root is taken in the form that adds terms of one sign. With
// q = alpha^2 / (sigma^2 u^2 + alpha^2) in (0, 1]:
//   K''(t) = alpha^2 / (u^2 q),  K''''/(8 K''^2) - 5 K'''^2/(24 K''^3) = 3/4 q^2 - 5/6 q^3,
// and -log u of K cancels against log u of -log(K'')/2:
//   log f(x) = -log(2 pi alpha^2) / 2 + log(q) / 2 - d t + sigma^2 t^2 / 2 + 3/4 q^2 - 5/6 q^3.
// The terms come in two parts, q and the rest, so that a sum over many values can take one
// logarithm of a product of q's.
struct ClosedTerms {
    double q, rest;
};

struct ClosedForm {
    double mu, alpha, s2, fourS2A2, twoA2, halfInvS2, a2, invAlpha;
    explicit ClosedForm(const Model& m)
        : mu(m.mu), alpha(m.alpha), s2(m.s2), fourS2A2(4 * m.s2 * m.a2), twoA2(2 * m.a2), halfInvS2(0.5 / m.s2),
          a2(m.a2), invAlpha(1 / m.alpha) {}
    ClosedTerms operator()(double x) const {
        const double d = x - mu;
        const double c = alpha * d - s2;
        const double r = std::sqrt(c * c + fourS2A2);
        const double u = c > 0 ? twoA2 / (c + r) : (r - c) * halfInvS2;
        const double t = (1 - u) * invAlpha;
        const double q = a2 / (s2 * u * u + a2);
        return {q, -d * t + 0.5 * s2 * t * t + q * q * (0.75 - q * (5.0 / 6.0))};
    }
};

// Where the parameters are reasonable for the data the two agree to rounding, and the closed
// form is the fast one. It is taken for a whole evaluation when it agrees with limma's at
// kProbes values spread over the sample (the ends included: the Newton iteration and the
// terms as written fail first at the ends), to kProbeAgreement relative; else every value is
// taken as limma takes it. (The closed form alone sends the simplex elsewhere on intensities
// some 30 times those of a usual scanner: tests/normalize/data, set "wide".)
constexpr std::size_t kProbes = 9;
constexpr double kProbeAgreement = 1e-11;
// A running product of q's (each in (0, 1]; q^w for a value that w spots share, w up to
// kLargestPower) is handed to the logarithm before it can underflow: when it falls below
// kProductFloor; a factor below kFactorFloor goes to the logarithm by itself.
constexpr double kProductFloor = 1e-250;
constexpr double kFactorFloor = 1e-50;
constexpr double kLargestPower = 1024;

// The sum over the sample of log f(x) + log(2 pi alpha^2) / 2 in closed form, one logarithm for
// many values.
class ClosedSum {
public:
    void add(double w, const ClosedTerms& terms) {
        rest_ += w * terms.rest;
        addQ(w, terms.q);
    }
    // q^w into the product (w a count of spots), by squaring where w is small.
    void addQ(double w, double q) {
        double factor = q;
        if (w != 1) {
            if (!(w <= kLargestPower)) {
                logs_ += w * std::log(q);
                return;
            }
            factor = 1;
            double square = q;
            for (auto k = static_cast<unsigned>(w); k != 0; k >>= 1) {
                if (k & 1) factor *= square;
                square *= square;
            }
        }
        if (!(factor > kFactorFloor)) {
            logs_ += w * std::log(q);
            return;
        }
        product_ *= factor;
        if (product_ < kProductFloor) {
            logs_ += std::log(product_);
            product_ = 1;
        }
    }
    void addLogs(double logs) { logs_ += logs; }
    void addRest(double rest) { rest_ += rest; }
    double total() const { return rest_ + 0.5 * (logs_ + std::log(product_)); }

private:
    double rest_ = 0, logs_ = 0, product_ = 1;
};

#if defined(__SSE2__)
// Two values at a time in SSE2 (on every x86-64): the square root and the divisions of the
// closed form are most of the fit's time, and they come two for the price of one.
void addClosedPairs(const Sample& s, const ClosedForm& f, ClosedSum& sum, std::size_t& next) {
    const __m128d mu = _mm_set1_pd(f.mu), al = _mm_set1_pd(f.alpha), s2 = _mm_set1_pd(f.s2),
                  fourS2A2 = _mm_set1_pd(f.fourS2A2), twoA2 = _mm_set1_pd(f.twoA2),
                  halfInvS2 = _mm_set1_pd(f.halfInvS2), invAlpha = _mm_set1_pd(f.invAlpha), a2 = _mm_set1_pd(f.a2),
                  one = _mm_set1_pd(1), halfS2 = _mm_set1_pd(0.5 * f.s2), threeQuarters = _mm_set1_pd(0.75),
                  fiveSixths = _mm_set1_pd(5.0 / 6.0), zero = _mm_setzero_pd(),
                  productFloor = _mm_set1_pd(kProductFloor), factorFloor = _mm_set1_pd(kFactorFloor);
    __m128d rest = zero, product = one;
    const std::size_t count = s.value.size();
    std::size_t j = 0;
    for (; j + 2 <= count; j += 2) {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(&s.value[j]), mu);
        const __m128d w = _mm_loadu_pd(&s.count[j]);
        const __m128d c = _mm_sub_pd(_mm_mul_pd(al, d), s2);
        const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(c, c), fourS2A2));
        const __m128d above = _mm_cmpgt_pd(c, zero);
        const __m128d u = _mm_or_pd(_mm_and_pd(above, _mm_div_pd(twoA2, _mm_add_pd(c, r))),
                                    _mm_andnot_pd(above, _mm_mul_pd(_mm_sub_pd(r, c), halfInvS2)));
        const __m128d t = _mm_mul_pd(_mm_sub_pd(one, u), invAlpha);
        const __m128d q = _mm_div_pd(a2, _mm_add_pd(_mm_mul_pd(s2, _mm_mul_pd(u, u)), a2));
        const __m128d terms = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(halfS2, _mm_mul_pd(t, t)), _mm_mul_pd(d, t)),
                                         _mm_mul_pd(_mm_mul_pd(q, q), _mm_sub_pd(threeQuarters, _mm_mul_pd(q, fiveSixths))));
        rest = _mm_add_pd(rest, _mm_mul_pd(w, terms));
        if (_mm_movemask_pd(_mm_or_pd(_mm_cmpneq_pd(w, one), _mm_cmple_pd(q, factorFloor))) != 0) {
            alignas(16) double lanes[2], weights[2];
            _mm_store_pd(lanes, q);
            _mm_store_pd(weights, w);
            sum.addQ(weights[0], lanes[0]);
            sum.addQ(weights[1], lanes[1]);
            continue;
        }
        product = _mm_mul_pd(product, q);
        if (_mm_movemask_pd(_mm_cmplt_pd(product, productFloor)) != 0) {
            alignas(16) double lanes[2];
            _mm_store_pd(lanes, product);
            sum.addLogs(std::log(lanes[0]) + std::log(lanes[1]));
            product = one;
        }
    }
    alignas(16) double restLanes[2], productLanes[2];
    _mm_store_pd(restLanes, rest);
    _mm_store_pd(productLanes, product);
    sum.addRest(restLanes[0] + restLanes[1]);
    sum.addLogs(std::log(productLanes[0]) + std::log(productLanes[1]));
    next = j;
}
#endif

// Minus twice the log-likelihood of the sample under the normexp model.
double saddleM2LogLik(const Sample& s, const Params& par) {
    const Model m(par);
    const ClosedForm closedForm(m);
    const std::size_t count = s.value.size();
    const double logNorm = 0.5 * (kLog2Pi + 2 * par[2]);  // log(2 pi alpha^2) / 2
    bool closed = true;
    for (std::size_t k = 0; k < kProbes && closed; ++k) {
        const double x = s.value[k * (count - 1) / (kProbes - 1)];
        const ClosedTerms terms = closedForm(x);
        const double a = saddleLogDensityAsLimma(m, x), b = 0.5 * std::log(terms.q) + terms.rest - logNorm;
        closed = std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= kProbeAgreement * std::max(1.0, std::fabs(b));
    }
    double sum = 0;
    if (closed) {
        ClosedSum closedSum;
        std::size_t j = 0;
#if defined(__SSE2__)
        addClosedPairs(s, closedForm, closedSum, j);
#endif
        for (; j < count; ++j) closedSum.add(s.count[j], closedForm(s.value[j]));
        sum = closedSum.total() - static_cast<double>(s.n) * logNorm;
    } else {
        for (std::size_t j = 0; j < count; ++j) sum += s.count[j] * saddleLogDensityAsLimma(m, s.value[j]);
    }
    return -2 * sum;
}

// Nelder-Mead minimization of a function of three parameters from start, with Nash's starting
// simplex, moves, shrink and stopping rule: it stops when the values at the simplex's vertices
// lie within kRelativeTolerance * (|f(start)| + kRelativeTolerance) of each other, when a shrink
// no longer shrinks the simplex, or after kMaxEvaluations values. Returns the best vertex as last
// ranked (as Nash's does) and counts the values computed.
template <class Objective>
Params nelderMead(const Objective& objective, const Params& start, int& evaluations) {
    constexpr int n = 3;
    auto value = [&](const Params& p) {
        ++evaluations;
        const double f = objective(p);
        return std::isfinite(f) ? f : kBigValue;
    };
    std::array<Params, n + 1> vertex;
    std::array<double, n + 1> f{};
    evaluations = 0;
    vertex[0] = start;
    f[0] = value(start);
    const double tolerance = kRelativeTolerance * (std::fabs(f[0]) + kRelativeTolerance);

    double step = 0;
    for (int i = 0; i < n; ++i) step = std::max(step, kFirstStep * std::fabs(start[i]));
    if (step == 0) step = kFirstStep;
    double size = 0;
    for (int j = 1; j <= n; ++j) {
        vertex[j] = start;
        double tryStep = step;
        while (vertex[j][j - 1] == start[j - 1]) {
            vertex[j][j - 1] = start[j - 1] + tryStep;
            tryStep *= 10;
        }
        size += tryStep;
    }
    double oldSize = size;
    bool evaluateVertices = true;
    int low = 0;
    do {
        if (evaluateVertices) {
            for (int j = 0; j <= n; ++j)
                if (j != low) f[j] = value(vertex[j]);
            evaluateVertices = false;
        }
        double fLow = f[low], fHigh = fLow;
        int high = low;
        for (int j = 0; j <= n; ++j) {
            if (j == low) continue;
            if (f[j] < fLow) {
                low = j;
                fLow = f[j];
            }
            if (f[j] > fHigh) {
                high = j;
                fHigh = f[j];
            }
        }
        if (fHigh <= fLow + tolerance) break;

        // The centroid of the vertices other than the highest.
        Params centre;
        for (int i = 0; i < n; ++i) {
            double sum = -vertex[high][i];
            for (int j = 0; j <= n; ++j) sum += vertex[j][i];
            centre[i] = sum / n;
        }
        Params reflected;
        for (int i = 0; i < n; ++i)
            reflected[i] = (1 + kReflection) * centre[i] - kReflection * vertex[high][i];
        const double fReflected = value(reflected);
        if (fReflected < fLow) {
            Params expanded;
            for (int i = 0; i < n; ++i) expanded[i] = kExpansion * reflected[i] + (1 - kExpansion) * centre[i];
            const double fExpanded = value(expanded);
            if (fExpanded < fReflected) {
                vertex[high] = expanded;
                f[high] = fExpanded;
            } else {
                vertex[high] = reflected;
                f[high] = fReflected;
            }
            continue;
        }
        if (fReflected < fHigh) {
            vertex[high] = reflected;
            f[high] = fReflected;
        }
        Params contracted;
        for (int i = 0; i < n; ++i)
            contracted[i] = (1 - kContraction) * vertex[high][i] + kContraction * centre[i];
        const double fContracted = value(contracted);
        if (fContracted < f[high]) {
            vertex[high] = contracted;
            f[high] = fContracted;
        } else if (fReflected >= fHigh) {
            // Shrink towards the lowest vertex; give up when that no longer makes it smaller.
            size = 0;
            for (int j = 0; j <= n; ++j) {
                if (j == low) continue;
                for (int i = 0; i < n; ++i) {
                    vertex[j][i] = kContraction * (vertex[j][i] - vertex[low][i]) + vertex[low][i];
                    size += std::fabs(vertex[j][i] - vertex[low][i]);
                }
            }
            evaluateVertices = true;
            if (size < oldSize) oldSize = size;
            else break;
        }
    } while (evaluations <= kMaxEvaluations);
    return vertex[low];
}

// Where a spot lies more than kTailStart standard deviations below the background, the expected
// signal comes from the continued fraction of Mills' ratio, evaluated from depth kTailTerms:
// for t > 0, phi(t) / (1 - Phi(t)) - t = 1 / (t + 2 / (t + 3 / (t + 4 / ...))).
constexpr double kTailStart = 3.0;
constexpr int kTailTerms = 64;

double millsTail(double t) {
    double g = 0;
    for (int k = kTailTerms; k >= 2; --k) g = k / (t + g);
    return 1 / (t + g);
}

}  // namespace

NormexpFit fitNormexp(std::span<const double> x) {
    std::vector<double> values, sorted;
    values.reserve(x.size());
    for (const double v : x)
        if (std::isfinite(v)) values.push_back(v);
    const Sample s = distinctValues(values, sorted);
    NormexpFit fit;
    if (s.n < kMinimumValues) return fit;
    const double lowest = sorted.front(), highest = sorted.back();
    if (lowest == highest) {
        fit.mu = lowest;
        return fit;
    }
    // Starting values: mu a low quantile that lies above the smallest value, sigma^2 the mean
    // square of the values below it about it, alpha the mean of all values less mu.
    const double q05 = quantile7(sorted, 0.05), q10 = quantile7(sorted, 0.10);
    double mu;
    if (q05 > lowest) mu = q05;
    else if (q10 > lowest) mu = q10;
    else mu = lowest + 0.05 * (highest - lowest);
    const std::size_t below =
        static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), mu) - sorted.begin());
    const double sigma2 = meanOf(below, [&](std::size_t i) {
        const double e = sorted[i] - mu;
        return e * e;
    });
    double alpha = meanOf(values.size(), [&](std::size_t i) { return values[i]; }) - mu;
    if (alpha <= 0) alpha = 1e-6;
    const Params start{mu, std::log(sigma2) / 2, std::log(alpha)};

    const Params best = nelderMead([&](const Params& p) { return saddleM2LogLik(s, p); }, start, fit.evaluations);
    fit.mu = best[0];
    fit.sigma = std::exp(best[1]);
    fit.alpha = std::exp(best[2]);
    return fit;
}

double normexpSignal(const NormexpFit& fit, double x) {
    if (std::isnan(x)) return kNaN;
    if (!(fit.sigma > 0 && fit.sigma < kInfinity && fit.alpha > 0)) return std::max(x - fit.mu, kSignalFloor);
    // S given x is the normal of mean m = x - mu - sigma^2 / alpha and sd sigma truncated to
    // S > 0: its mean is m + sigma phi(z) / Phi(z) with z = m / sigma, which far below the
    // background is the small difference of two large numbers and comes from the tail instead.
    const double m = x - fit.mu - fit.sigma * fit.sigma / fit.alpha;
    const double z = m / fit.sigma;
    double signal;
    if (z >= -kTailStart) {
        const double Phi = 0.5 * std::erfc(-z * kInvSqrt2);
        const double phi = kInvSqrt2Pi * std::exp(-0.5 * z * z);
        signal = m + fit.sigma * (phi / Phi);
    } else {
        signal = fit.sigma * millsTail(-z);
    }
    return std::clamp(signal, std::numeric_limits<double>::min(), std::numeric_limits<double>::max());
}

void correctBackground(BackgroundMethod method, std::span<const double> fg, std::span<const double> bg,
                       std::span<double> out, double offset) {
    std::size_t n = std::min(fg.size(), out.size());
    if (method != BackgroundMethod::None || !bg.empty()) n = std::min(n, bg.size());
    switch (method) {
        case BackgroundMethod::None:
            for (std::size_t i = 0; i < n; ++i) out[i] = !bg.empty() && std::isnan(bg[i]) ? kNaN : fg[i];
            return;
        case BackgroundMethod::Subtract:
            for (std::size_t i = 0; i < n; ++i) out[i] = fg[i] - bg[i];
            return;
        case BackgroundMethod::Normexp: {
            for (std::size_t i = 0; i < n; ++i) out[i] = fg[i] - bg[i];
            const NormexpFit fit = fitNormexp(out.first(n));
            for (std::size_t i = 0; i < n; ++i) out[i] = normexpSignal(fit, out[i]) + offset;
            return;
        }
    }
}

}  // namespace virelda
