# What a two-colour lab would run in R on the same exports, for the speed comparison of
# doc/performance.md: read the QuantArray exports with limma, normalize each array by a loess of
# M on A, fit a linear model over the arrays with the duplicate spots of each gene, moderate
# the t statistics and write the top table with BH-adjusted p-values to DIR/peer_top.txt.
# Needs Debian's r-base-core and r-bioc-limma (not needed by the build or the tests).
#   Rscript scripts/peer-pipeline.R DIR [REPLICATES]
# DIR holds the two-channel exports (*.txt, the program's own outputs and answers.txt left
# out); odd arrays carry the design +1, even ones -1 (a dye swap, as make_experiment --dyes swap).
suppressMessages(library(limma))
argv <- commandArgs(trailingOnly = TRUE)
if (length(argv) < 1) stop("usage: Rscript peer-pipeline.R DIR [REPLICATES]")
setwd(argv[1])
spots <- if (length(argv) >= 2) as.integer(argv[2]) else 2L
outputs <- "^(answers|peer_top|normalized|Case[0-9]|merge|Anova|anova|top_)"
exports <- sort(Sys.glob("*.txt"))
exports <- exports[!grepl(outputs, exports)]
rg <- read.maimages(exports, source = "quantarray", verbose = FALSE)
ma <- normalizeWithinArrays(rg, method = "loess")
swap <- ifelse(seq_along(exports) %% 2 == 1, 1, -1)
fit <- lmFit(ma, swap, ndups = spots, spacing = 1, correlation = 0.5)
top <- topTable(eBayes(fit), number = Inf, adjust.method = "BH")
write.table(top, "peer_top.txt", sep = "\t", quote = FALSE)
