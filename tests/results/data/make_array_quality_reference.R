# Reference values of the array-quality statistics, as R computes them, with the data they were
# computed from. Run from the repository's root:
#
#   Rscript tests/results/data/make_array_quality_reference.R \
#       > tests/results/data/array_quality_reference.tsv
#
# (Debian packages r-base-core and r-cran-hmisc; R 4.2 and Hmisc 4.8.0 wrote the committed
# table.) Each line: a case name, what the line holds, and its numbers separated by blanks, all
# with 17 significant digits:
#   hoeffd cases: "x" and "y", the pairs; "D", Hmisc::hoeffd(x, y)$D[1, 2] (ties by average
#                 ranks);
#   ks cases:     one "sample" line per sample; "D", ks.test(sample, pooled)$statistic of each
#                 sample against all samples pooled, in the order of the samples.
# Rounding makes ties within and between the samples.
suppressPackageStartupMessages(library(Hmisc))
numbers <- function(v) paste(sprintf("%.17g", v), collapse = " ")
put <- function(case, what, v) cat(case, "\t", what, "\t", numbers(v), "\n", sep = "")

hoeffdCase <- function(case, x, y) {
    put(case, "x", x)
    put(case, "y", y)
    put(case, "D", hoeffd(x, y)$D[1, 2])
}
ksCase <- function(case, samples) {
    for (s in samples) put(case, "sample", s)
    pooled <- unlist(samples)
    put(case, "D", sapply(samples, function(s) suppressWarnings(ks.test(s, pooled)$statistic)))
}

set.seed(20240611)
hoeffdCase("small_ties", c(1, 2, 2, 3, 4, 5, 5, 6), c(2, 1, 3, 3, 5, 4, 6, 6))
x <- round(rnorm(200), 1)
hoeffdCase("square", x, round(x^2 + rnorm(200, sd = 0.3), 1))
hoeffdCase("independent", round(rnorm(300), 2), round(rnorm(300), 2))
x <- sample(1:5, 60, replace = TRUE)
hoeffdCase("heavy_ties", x, sample(1:4, 60, replace = TRUE) + (x > 3))
x <- rnorm(150, 8, 2)
hoeffdCase("spread", x, rnorm(150, sd = 0.1 + 0.05 * (x - min(x))))

ksCase("ties_three", list(c(1, 2, 2, 3), c(2, 2, 5, 6, 7), c(0.5, 3, 3, 3, 9)))
ksCase("shifted", list(round(rnorm(50), 1), round(rnorm(80, 0.5), 1), round(rnorm(65), 1),
                       round(rnorm(70, sd = 2), 1)))
ksCase("continuous", list(rnorm(40), rexp(55), runif(30, -1, 2)))
