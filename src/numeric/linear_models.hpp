// Small linear models of one response whose values come in blocks, the design constant within a
// block: generalized least squares when the values of a block share a correlation, and the REML
// estimate of that correlation (the model y = X b + Z u + e with one random effect per block,
// u ~ N(0, sb2), e ~ N(0, s2), rho = sb2 / (sb2 + s2), as in Smyth, Michaud and Scott 2005,
// "Use of within-array replicate spots for assessing differential expression in microarray
// experiments", Bioinformatics 21(9)). The design has an intercept and at most one more column.
//
// A block enters only through its number of values m, their mean and their sum of squares about
// that mean: with V = (1 - rho) I + rho J in every block, the generalized least squares fit is
// the weighted least squares fit of the block means with weights m / (1 + (m - 1) rho), and the
// residual quadratic form is within / (1 - rho) plus the weighted residual sum of squares of the
// means. Everything here prints nothing and keeps no state; a missing value is a quiet NaN.
#pragma once

#include <span>
#include <vector>

namespace virelda {

// One response in blocks. count, mean (and x when given) have one entry per block; every count
// is at least 1. x empty: the design is the intercept alone; otherwise it is (1, x[b]) in block b,
// and the second column is dropped (rank 1) when every block has the same x.
struct BlockData {
    std::span<const int> count;
    std::span<const double> mean;
    std::span<const double> x;
    double within = 0.0;  // sum over the blocks of the squares of the values about their block's mean
};

// The generalized least squares fit with correlation rho in every block (-1 / (max count - 1) <
// rho < 1), as limma's gls.series gives it. Coefficients that the data cannot estimate, and the
// residual standard deviation without residual degrees of freedom, are NaN.
struct BlockFit {
    double coef[2];           // intercept, the second column's coefficient
    double stdevUnscaled[2];  // sqrt of the diagonal of (X' V^-1 X)^-1
    double sigma;             // sqrt(r' V^-1 r / dfResidual)
    int dfResidual;           // values minus rank
    int rank;                 // 0 (no block), 1 or 2
};
BlockFit fitBlocks(const BlockData& data, double rho);

// The REML estimate of the within-block correlation rho, limited to [-limit, limit] (a maximum
// beyond the limit gives the limit). The restricted likelihood is maximized over
// gamma = sb2 / s2 with s2 profiled out: a closed form when every block has the same count
// (rho = (F - 1) / (F - 1 + m), F the ratio of the mean squares between and within blocks),
// otherwise the root of the profile score: secant steps from the one-way analysis of variance
// estimate, Brent's method on the whole range where they fail (with more than one maximum, the
// one these steps reach). The score comes from the block sums where the covariance of every
// block stays positive definite, and from the eigenvalues of Z'(I - H)Z (H the hat matrix of
// the design) where the maximum lies beyond. NaN without degrees of freedom within the blocks;
// the limit when there are no more blocks than coefficients (the likelihood then does not
// depend on the block variance, and statmod's fit, as limma uses it, lets it grow without
// bound).
double blockCorrelationReml(const BlockData& data, double limit);

// The same estimate from the eigenvalues alone (the slower general way; for tests and for the
// genes whose maximum lies where a block's covariance is no longer positive definite).
double blockCorrelationRemlEigen(const BlockData& data, double limit);

// R's mean(values, trim = trim) of the values that are not NaN: the mean of the sorted values
// from floor(n * trim) + 1 to n - floor(n * trim), summed in long double. NaN when none.
double trimmedMean(std::vector<double> values, double trim);

// The eigenvalues (ascending) and eigenvectors of the symmetric n x n matrix a (row-major,
// overwritten) by the cyclic Jacobi method; vectors[j * n + i] is component i of the vector of
// eigenvalue j.
void symmetricEigen(std::vector<double>& a, int n, std::vector<double>& values, std::vector<double>& vectors);

}  // namespace virelda
