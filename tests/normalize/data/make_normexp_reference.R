# Reference values of normexp background correction, as limma computes them, for three made-up
# two-colour arrays. Run from the repository's root:
#
#   Rscript tests/normalize/data/make_normexp_reference.R
#
# (Debian packages r-base-core and r-bioc-limma; limma 3.54.1 wrote the committed tables.) It
# writes two tables beside itself:
#
# normexp_reference.tsv: one row per spot: set, spot, the red and green foreground and
#   background as the program reads them, and the red and green intensities after
#   backgroundCorrect(RG, method = "normexp", offset = 50) (its default normexp.method =
#   "saddle"); NA where a value is missing.
# normexp_reference_fits.tsv: one row per channel: set, channel, the number of values fitted, and
#   what normexp.fit(foreground - background) returns (the fit backgroundCorrect makes): mu,
#   log sigma, log alpha, minus twice the log-likelihood and the number of likelihoods computed.
#
# The sets:
#   spotted  1000 spots: background level ~ N(200, 30), signal ~ exponential (mean 800) with 40
#            bright spots (mean 20000 more), foreground and background read with noise, one
#            decimal; faint spots lie below their background.
#   genepix  800 spots as a GenePix file has them: integer foreground means (saturated at 65535)
#            and background medians, a few spots missing (NA).
#   scaled   300 spots of a scanner with a high background (~ N(3000, 500)) and signal of mean
#            6000: limma's fit lets sigma shrink to almost nothing, and many spots lie far below
#            the background that is left.
#   wide     300 spots of the spotted kind on scales 30 and 100 times larger (summed or 20-bit
#            intensities): the fit's first steps reach far-out parameters (sigma and alpha of
#            e^100 and more), where the likelihood as limma computes it decides the path.
suppressPackageStartupMessages(library(limma))
here <- local({
    args <- commandArgs(trailingOnly = FALSE)
    file <- sub("^--file=", "", args[grep("^--file=", args)])
    if (length(file)) dirname(file) else "tests/normalize/data"
})

spots <- function(n, level, spread, mean, bright, brightMean, noise) {
    b <- rnorm(n, level, spread)
    s <- rexp(n, 1 / mean)
    hot <- sample(n, bright)
    s[hot] <- s[hot] + rexp(bright, 1 / brightMean)
    list(fg = b + s + rnorm(n, 0, noise), bg = b + rnorm(n, 0, noise / 2))
}

set.seed(20240611)
sets <- list()
r <- spots(1000, 200, 30, 800, 40, 20000, 25)
g <- spots(1000, 180, 25, 600, 40, 15000, 20)
sets$spotted <- list(R = round(r$fg, 1), Rb = round(r$bg, 1), G = round(g$fg, 1), Gb = round(g$bg, 1))
r <- spots(800, 150, 20, 1200, 30, 8000, 30)
g <- spots(800, 120, 15, 900, 30, 8000, 25)
gp <- list(R = pmin(round(r$fg), 65535), Rb = round(r$bg), G = pmin(round(g$fg), 65535), Gb = round(g$bg))
gone <- sample(800, 6)
gp$R[gone[1:3]] <- NA
gp$Gb[gone[4:6]] <- NA
sets$genepix <- gp
r <- spots(300, 3000, 500, 6000, 10, 60000, 400)
g <- spots(300, 2500, 400, 5000, 10, 60000, 300)
sets$scaled <- list(R = round(r$fg, 1), Rb = round(r$bg, 1), G = round(g$fg, 1), Gb = round(g$bg, 1))
set.seed(1)
r <- spots(300, 6000, 900, 24000, 10, 6e5, 750)
g <- spots(300, 20000, 3000, 80000, 10, 2e6, 2500)
sets$wide <- list(R = round(r$fg, 1), Rb = round(r$bg, 1), G = round(g$fg, 1), Gb = round(g$bg, 1))

num <- function(x, digits) ifelse(is.na(x), "NA", sprintf(paste0("%.", digits, "g"), x))
spotsOut <- file(file.path(here, "normexp_reference.tsv"), "w")
fitsOut <- file(file.path(here, "normexp_reference_fits.tsv"), "w")
cat("set\tspot\tR\tRb\tG\tGb\tRcorrected\tGcorrected\n", file = spotsOut)
cat("set\tchannel\tn\tmu\tlogsigma\tlogalpha\tm2loglik\tevaluations\n", file = fitsOut)
for (name in names(sets)) {
    s <- sets[[name]]
    RG <- new("RGList", list(R = matrix(s$R), G = matrix(s$G), Rb = matrix(s$Rb), Gb = matrix(s$Gb)))
    corrected <- backgroundCorrect(RG, method = "normexp", offset = 50, verbose = FALSE)
    cat(paste(name, seq_along(s$R), num(s$R, 15), num(s$Rb, 15), num(s$G, 15), num(s$Gb, 15),
              num(corrected$R[, 1], 17), num(corrected$G[, 1], 17), sep = "\t"),
        sep = "\n", file = spotsOut)
    for (channel in c("R", "G")) {
        x <- s[[channel]] - s[[paste0(channel, "b")]]
        fit <- normexp.fit(x)
        cat(name, channel, sum(!is.na(x)), num(fit$par, 17), num(fit$m2loglik, 17), fit$fncount,
            sep = "\t", file = fitsOut)
        cat("\n", file = fitsOut)
    }
}
close(spotsOut)
close(fitsOut)
