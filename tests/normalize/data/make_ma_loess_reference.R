# Reference values of the field's loess normalization, as limma computes them, for the GenePix
# files of tests/input/fixtures/limma_read/genepix. Run from the repository's root:
#
#   Rscript tests/normalize/data/make_ma_loess_reference.R > tests/normalize/data/ma_loess_reference.tsv
#
# (Debian packages r-base-core and r-bioc-limma; limma 3.54.1 wrote the committed table.)
# Intensities are foreground mean minus background median; a spot is missing unless both
# channels are positive. Columns: array, spot (1-based file row), M = log2(Cy5 / Cy3) after
# normalizeWithinArrays(method = "loess") with its defaults (span 0.3, 4 iterations), and A;
# NA where missing.
suppressPackageStartupMessages(library(limma))
dir <- "tests/input/fixtures/limma_read/genepix"
targets <- readTargets(file.path(dir, "targets.txt"))
RG <- read.maimages(targets$FileName, source = "genepix", path = dir, verbose = FALSE)
R <- RG$R - RG$Rb
G <- RG$G - RG$Gb
R[R <= 0] <- NA
G[G <= 0] <- NA
corrected <- new("RGList", list(R = R, G = G))
MA <- normalizeWithinArrays(corrected, method = "loess", bc.method = "none")
cat("array\tspot\tM\tA\n")
for (a in seq_len(ncol(MA$M)))
    for (s in seq_len(nrow(MA$M)))
        cat(a, "\t", s, "\t", sprintf("%.17g", MA$M[s, a]), "\t", sprintf("%.17g", MA$A[s, a]), "\n", sep = "")
