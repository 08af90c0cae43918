// Empirical-Bayes moderated t-statistics for one-sample tests of many genes at once (Smyth 2004,
// "Linear models and empirical Bayes methods for assessing differential expression in
// microarray experiments", Statistical Applications in Genetics and Molecular Biology 3(1),
// article 3), Benjamini-Hochberg adjusted p-values, and the special functions they need.
// Everything here prints nothing and keeps no state; a missing value is a quiet NaN.
#pragma once

#include <span>
#include <vector>

namespace virelda {

// Digamma psi(x), trigamma psi'(x) and tetragamma psi''(x) for x > 0: the recurrence up to
// x >= 10, then the asymptotic series (relative error below 1e-15).
double digamma(double x);
double trigamma(double x);
double tetragamma(double x);
// The y > 0 with trigamma(y) = x, for x > 0: Newton's method on 1/trigamma from
// y = 0.5 + 1/x, which approaches the root from one side and cannot overshoot.
double trigammaInverse(double x);

// Two-sided p-value of Student's t with df degrees of freedom, P(|T| >= |t|), accurate to a
// few units in the 13th digit also for p-values far below 1e-10: the regularized incomplete
// beta function I_{df/(df+t^2)}(df/2, 1/2) by its continued fraction (modified Lentz, to
// machine precision); df = +inf gives the normal tail.
double tTwoSidedP(double t, double df);

// The scaled inverse chi-square prior of the gene variances: s2 ~ s2prior * chi2(df0) / df0.
struct VariancePrior {
    double df0 = 0.0;      // +inf when the log variances vary no more than sampling explains
    double s2prior = 0.0;
    int genes = 0;         // genes that entered the estimate
};

// Method-of-moments estimate from the sample variances s2[i] with df[i] degrees of freedom.
// Only entries with df > 0 and a finite s2 >= 0 take part. Variances below 1e-5 times the
// median variance of the entries taking part (below 1e-5 when that median is zero, as when
// most genes' values are all equal) are lifted to that bound before their logarithms are
// taken, so that a zero variance does not give a log of -inf. With e = log s2 - psi(df/2) +
// log(df/2): trigamma(df0/2) = var(e) - mean(trigamma(df/2)); when the right side is not
// positive, df0 = inf and s2prior is the mean of the (lifted) variances, otherwise
// s2prior = exp(mean(e) + psi(df0/2) - log(df0/2)). Fewer than two entries: df0 = 0 and
// s2prior the one variance (NaN with none).
VariancePrior estimateVariancePrior(std::span<const double> s2, std::span<const double> df);

// Moderated one-sample t-tests of many genes, from each gene's mean, sample standard deviation
// and number of values. Genes with fewer than two values take no part in the prior; they get NaN
// unless singleValues, when a gene of one value is tested on the prior variance alone
// (s2post = s2prior, dfTotal = min(df0, dfPooled)), as limma's eBayes does.
struct ModeratedTests {
    VariancePrior prior;
    double dfPooled = 0.0;      // sum of n - 1 over the genes with n >= 2
    std::vector<double> s2post; // (df0 * s2prior + (n - 1) * sd^2) / (df0 + n - 1); s2prior if df0 = inf
    std::vector<double> t;      // mean * sqrt(n) / sqrt(s2post)
    std::vector<double> dfTotal;// min(n - 1 + df0, dfPooled)
    std::vector<double> p;      // tTwoSidedP(t, dfTotal)
    std::vector<double> trendPrior;  // moderatedLinearTests with a covariate: each gene's s2prior
};
ModeratedTests moderatedTTests(std::span<const double> mean, std::span<const double> sd, std::span<const int> n,
                               bool singleValues = false);

// The prior of the gene variances when its scale depends on a covariate (limma's eBayes with
// trend = TRUE: fitFDist with the genes' average log intensity as covariate; Phipson et al.
// 2016, Annals of Applied Statistics 10, 946-963). The entries taking part are those of
// estimateVariancePrior with a finite covariate; with n of them, the trend is a natural cubic
// spline in the covariate with 1 + (n >= 3) + (n >= 6) + (n >= 30) columns (at most the number
// of distinct covariates), intercept included, knots at the covariate's range and its
// equally spaced quantiles (R's type 7), as splines::ns(covariate, df, intercept = TRUE) lays
// them. The lifted log variances e (as in estimateVariancePrior) are fitted by least squares;
// with evar their residual mean square less mean(trigamma(df/2)): df0 = 2 trigammaInverse(evar)
// and s2prior = exp(trend + psi(df0/2) - log(df0/2)) when evar > 0, else df0 = inf and
// s2prior = exp(trend). Every gene with a finite covariate gets the prior at its covariate
// (those not taking part by the spline's extension, linear beyond the outer knots); NaN
// elsewhere. With fewer than two spline columns the prior is estimateVariancePrior's, the same
// for every gene with a finite covariate.
struct VarianceTrend {
    double df0 = 0.0;
    std::vector<double> s2prior;  // per gene
    int genes = 0;                // genes that entered the estimate
    int splineColumns = 0;        // 1 when no trend was fitted
};
VarianceTrend estimateVarianceTrend(std::span<const double> s2, std::span<const double> df,
                                    std::span<const double> covariate);

// Moderated t-tests of one coefficient of many genes' linear models (limma's eBayes and the
// t of one column): from each gene's estimate, its unscaled standard error, the residual
// standard deviation and its degrees of freedom. Genes with dfResidual > 0 and a finite sigma
// enter the prior; a gene without residual degrees of freedom is tested on the prior alone
// (when df0 > 0); a gene without a finite estimate or unscaled standard error is not tested.
// With a covariate (one per gene), the prior follows it (estimateVarianceTrend), and prior.s2prior
// is NaN while trendPrior holds each gene's.
//   s2post = (df * sigma^2 + df0 * s2prior) / (df + df0) (s2prior when df0 = inf or df = 0)
//   t = coef / (stdevUnscaled * sqrt(s2post)),  dfTotal = min(df + df0, dfPooled)
ModeratedTests moderatedLinearTests(std::span<const double> coef, std::span<const double> stdevUnscaled,
                                    std::span<const double> sigma, std::span<const double> dfResidual,
                                    std::span<const double> covariate = {});

// Benjamini-Hochberg adjusted p-values (step-up, capped at 1). NaN entries stay NaN and do not
// count among the tests.
std::vector<double> adjustBH(std::span<const double> p);

}  // namespace virelda
