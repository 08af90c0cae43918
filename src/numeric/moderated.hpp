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
};
ModeratedTests moderatedTTests(std::span<const double> mean, std::span<const double> sd, std::span<const int> n,
                               bool singleValues = false);

// Benjamini-Hochberg adjusted p-values (step-up, capped at 1). NaN entries stay NaN and do not
// count among the tests.
std::vector<double> adjustBH(std::span<const double> p);

}  // namespace virelda
