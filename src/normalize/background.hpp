// Background correction of one channel of one array: the plain difference foreground minus
// background, the foreground as read, or the normal-exponential convolution model (normexp) of
// Ritchie et al. (2007, Bioinformatics 23:2700) as limma's backgroundCorrect(method = "normexp",
// offset = 50) applies it.
//
// The normexp model takes x = foreground - background of every spot of a channel as
// B + S: B normal (mean mu, standard deviation sigma) for what is left of the background, S
// exponential (mean alpha) for the true signal. The three parameters are fitted to all the
// spots of the channel by maximizing the second-order saddle-point approximation of the
// likelihood (Ritchie et al. 2007; the refinements of Silver et al. 2009, Biostatistics
// 10:352) over (mu, log sigma, log alpha) with Nelder and Mead's simplex in the form of Nash
// (1990, Compact Numerical Methods, Algorithm 19), from the quantile-based starting values and
// with the stopping rule limma uses, so that the fitted parameters are those limma stops at. The
// corrected intensity of a spot is then E(S | x) + offset, which is always above the offset.
#pragma once

#include <span>

namespace virelda {

enum class BackgroundMethod { Subtract, Normexp, None };

// What is added to every normexp-corrected intensity (limma's offset = 50): it damps the
// variance of the log ratios of faint spots.
inline constexpr double kNormexpOffset = 50.0;

// The fitted model of one channel. sigma and alpha are 0 when the channel gives nothing to fit
// (see fitNormexp); evaluations counts the likelihoods the simplex computed (limma's fncount).
struct NormexpFit {
    double mu = 0;     // mean of the normal background left in foreground - background
    double sigma = 0;  // its standard deviation
    double alpha = 0;  // mean of the exponential signal
    int evaluations = 0;
};

// Fits the normexp model to x = foreground - background; values that are not finite are left
// out. On a channel with a real background (a few hundred spots and more) the fit ends where
// limma's normexp.fit ends, after as many likelihoods. With fewer than 4 finite values there is
// nothing to fit: the result is {0, 0, 0}, and normexpSignal then gives x itself, at least 1e-6
// (limma's smallest signal). When all finite values are equal the result is {that value, 0, 0}:
// no spot shows any signal, and every one gets 1e-6.
NormexpFit fitNormexp(std::span<const double> x);

// The expected signal of a spot given its x under the fitted model, E(S | B + S = x): always
// positive and finite for finite x (computed through a continued fraction of Mills' ratio where
// x lies far below the background, so that it neither underflows nor cancels), increasing in x,
// and close to x - mu - sigma^2 / alpha far above the background. With sigma == 0 (a fit of
// nothing) it is x - mu, at least 1e-6. Not-a-number stays not-a-number.
double normexpSignal(const NormexpFit& fit, double x);

// One channel of one array: out[i] is the corrected intensity of spot i, for the spots that fg,
// bg and out all have (out may be fg or bg). A spot whose fg or bg is not-a-number stays
// not-a-number and stays out of the fit.
//   Subtract: fg - bg;  None: fg (bg may then be empty);
//   Normexp: normexpSignal(fitNormexp(fg - bg), fg - bg) + offset.
void correctBackground(BackgroundMethod method, std::span<const double> fg, std::span<const double> bg,
                       std::span<double> out, double offset = kNormexpOffset);

}  // namespace virelda
