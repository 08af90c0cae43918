/*
 * Turns t and F statistics into p-values by mapping each to an x in [0, 1] and evaluating the
 * regularized incomplete beta function there. betai multiplies a prefactor built from gammln by
 * the continued fraction of betacf. An x out of range or a fraction that does not settle within
 * MAXIT steps throws through ErrorMessage, so no partial value comes back.
 */
#include "numeric/beta.hpp"

#include <cmath>

#include "numeric/fatal.hpp"

namespace virelda {

namespace {
// Lanczos series for ln Gamma (six coefficients).
constexpr double cof[6] = {76.18009173, -86.50532033, 24.01409822, -1.231739516, 1.20858003e-3, -5.36382e-6};
constexpr double kLanczosShift = 5.5;
constexpr double kHalf = 0.5;
constexpr double kSqrtTwoPi = 2.50662827465;

// Continued fraction of the incomplete beta function.
constexpr int MAXIT = 1000;
constexpr double EPS = 1.2e-7;
constexpr double FPMIN = 1e-30;

// Both results are divided by next, so a value near zero of either sign becomes +FPMIN.
double floorAway(double v) { return std::fabs(v) < FPMIN ? FPMIN : v; }
}  // namespace

double gammln(double xx) {
    double x = xx - 1.0;
    double tmp = x + kLanczosShift;
    tmp -= (x + kHalf) * std::log(tmp);
    double ser = 1.0;
    for (int j = 0; j <= 5; ++j) {
        x += 1.0;
        ser += cof[j] / x;
    }
    return std::log(kSqrtTwoPi * ser) - tmp;
}

// Modified Lentz evaluation of the continued fraction for I_x(a, b).
double betacf(double a, double b, double x) {
    const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
    double c = 1.0;
    double d = floorAway(1.0 - qab * x / qap);
    d = 1.0 / d;
    double h = d;
    for (int m = 1; m <= MAXIT; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = floorAway(1.0 + aa * d);
        c = floorAway(1.0 + aa / c);
        d = 1.0 / d;
        h = h * d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = floorAway(1.0 + aa * d);
        c = floorAway(1.0 + aa / c);
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < EPS) return h;
    }
    ErrorMessage("a or b too big, or MAXIT too small in betacf");
}

double betai(double a, double b, double x) {
    if (x < 0.0 || x > 1.0) ErrorMessage("Bad x in routine betai");
    double bt = 0.0;
    // At the ends bt stays 0, which avoids log(0) and makes the result exactly 0 or 1.
    if (x != 0.0 && x != 1.0)
        bt = std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(1.0 - x));
    // The fraction converges quickly below this bound; above it 1 - I_(1-x)(b, a) is used, for
    // which bt is the same. With a = b = 2 the switch is at x = 0.5.
    if (x < (a + 1.0) / (a + b + 2.0)) return bt * betacf(a, b, x) / a;
    return 1.0 - bt * betacf(b, a, 1.0 - x) / b;
}

double tTestPValue(double t, double nu) { return betai(nu / 2.0, 0.5, nu / (nu + t * t)); }

double fTestPValue(double F, double nu1, double nu2) {
    return 1.0 - betai(nu1 / 2.0, nu2 / 2.0, nu1 * F / (nu2 + nu1 * F));
}

}  // namespace virelda
