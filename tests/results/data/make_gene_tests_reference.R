# Reference values of the field's two-colour analysis, as limma computes it, for an experiment of
# QuantArray exports. Run from the repository's root:
#
#   Rscript tests/results/data/make_gene_tests_reference.R examples/dye-swap 3 3 \
#       > tests/results/data/gene_tests_reference.tsv
#   build/make_experiment --out /tmp/unequal --arrays 2 --channels 3 --replicates 2 --genes 300 \
#       --seed 15 --dyes swap
#   Rscript tests/results/data/make_gene_tests_reference.R /tmp/unequal 2 2 \
#       > tests/results/data/gene_tests_unequal_reference.tsv
#   Rscript tests/results/data/make_gene_tests_reference.R examples/dye-swap 3 3 normexp \
#       > tests/results/data/gene_tests_normexp_reference.tsv
#   Rscript tests/results/data/make_gene_tests_reference.R examples/dye-swap 3 3 none \
#       > tests/results/data/gene_tests_foreground_reference.tsv
#   Rscript tests/results/data/make_gene_tests_reference.R examples/dye-swap 3 3 subtract dupcor,dye,trend \
#       > tests/results/data/gene_tests_model_reference.tsv
#
# (arguments: the folder of array01_qa.txt, array02_qa.txt, ..., the number of arrays and of
# replicate spots in a row, and optionally the background correction: subtract (the default),
# normexp (backgroundCorrect(method = "normexp", offset = 50)) or none; Debian packages r-base-core and r-bioc-limma, limma 3.54.1 wrote the
# committed tables.) Per array and case, the case and control intensities are read from the
# export's data section (intensity minus background; missing unless positive), the log ratio
# M = log2(case / control) is loess-normalized on A (normalizeWithinArrays, method "loess", its
# defaults), the replicate spots of a gene averaged (avedups), and the genes tested with lmFit
# and eBayes (one coefficient: the mean log ratio of case to control, the dye swap being taken by
# the orientation of M). Columns: case, gene, n (arrays with a value), logFC, AveExpr, t,
# P.Value, adj.P.Val; NA where missing.
suppressPackageStartupMessages(library(limma))
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1]
arrays <- as.integer(args[2])
replicates <- as.integer(args[3])
background <- if (length(args) >= 4) args[4] else "subtract"
# The model's options, comma-separated: dupcor (duplicateCorrelation and lmFit with it instead
# of avedups), dye (a dye column: +1 on the arrays with array 1's case dye in the case, -1 on
# the swapped ones), trend (eBayes(trend = TRUE)); "none" or absent: the standard model.
model <- if (length(args) >= 5) strsplit(args[5], ",")[[1]] else character(0)
files <- file.path(folder, sprintf("array%02d_qa.txt", seq_len(arrays)))

# The labels of the image section say which channel is the control and which each case.
readArray <- function(file) {
    lines <- readLines(file)
    image <- grep("^Begin Image", lines)
    end <- grep("^End Image", lines)
    fields <- strsplit(lines[(image + 2):(end - 1)], "\t")
    labels <- sapply(fields, function(f) f[10])
    dyes <- sapply(fields, function(f) f[3])
    data <- grep("^Begin Data", lines)
    cells <- strsplit(lines[(data + 2):(grep("^End Data", lines) - 1)], "\t")
    foreground <- function(c) sapply(cells, function(f) as.numeric(f[7 + 4 * (c - 1) + 2]))
    back <- function(c) sapply(cells, function(f) as.numeric(f[7 + 4 * (c - 1) + 3]))
    cases <- length(labels) - 1
    control <- which(grepl("Control", labels))
    caseChannel <- function(k) which(labels == paste0("Case", k))
    list(control = foreground(control), controlBack = back(control), caseDye = dyes[caseChannel(1)],
         cases = lapply(seq_len(cases), function(k) foreground(caseChannel(k))),
         casesBack = lapply(seq_len(cases), function(k) back(caseChannel(k))))
}
data <- lapply(files, readArray)
cat("case\tgene\tn\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\n")
for (k in seq_along(data[[1]]$cases)) {
    RG <- new("RGList", list(R = sapply(data, function(a) a$cases[[k]]), G = sapply(data, function(a) a$control),
                             Rb = sapply(data, function(a) a$casesBack[[k]]), Gb = sapply(data, function(a) a$controlBack)))
    RG <- if (background == "normexp") backgroundCorrect(RG, method = "normexp", offset = 50, verbose = FALSE)
          else backgroundCorrect(RG, method = if (background == "none") "none" else "subtract")
    R <- RG$R
    G <- RG$G
    R[R <= 0] <- NA
    G[G <= 0] <- NA
    MA <- normalizeWithinArrays(new("RGList", list(R = R, G = G)), method = "loess", bc.method = "none")
    genes <- new("MAList", list(M = avedups(MA$M, ndups = replicates, spacing = 1),
                                A = avedups(MA$A, ndups = replicates, spacing = 1)))
    design <- matrix(1, arrays, 1)
    if ("dye" %in% model)
        design <- cbind(logFC = 1, dye = ifelse(sapply(data, function(a) a$caseDye) == data[[1]]$caseDye, 1, -1))
    if ("dupcor" %in% model) {
        corfit <- duplicateCorrelation(MA$M, design, ndups = replicates, spacing = 1)
        fit <- lmFit(MA, design, ndups = replicates, spacing = 1, correlation = corfit$consensus.correlation)
    } else {
        fit <- lmFit(genes, design)
    }
    fit <- eBayes(fit, trend = "trend" %in% model)
    top <- topTable(fit, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")
    n <- rowSums(is.finite(genes$M))
    for (g in seq_len(nrow(top)))
        cat(k, g, n[g], sprintf("%.17g", top$logFC[g]), sprintf("%.17g", top$AveExpr[g]), sprintf("%.17g", top$t[g]),
            sprintf("%.17g", top$P.Value[g]), sprintf("%.17g", top$adj.P.Val[g]), "\n", sep = c(rep("\t", 7), ""))
}
