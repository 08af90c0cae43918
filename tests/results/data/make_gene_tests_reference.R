# Reference values of the field's two-colour analysis, as limma computes it, for an experiment of
# QuantArray exports. Run from the repository's root:
#
#   Rscript tests/results/data/make_gene_tests_reference.R examples/dye-swap 3 3 \
#       > tests/results/data/gene_tests_reference.tsv
#   build/make_experiment --out /tmp/unequal --arrays 2 --channels 3 --replicates 2 --genes 300 \
#       --seed 15 --dyes swap
#   Rscript tests/results/data/make_gene_tests_reference.R /tmp/unequal 2 2 \
#       > tests/results/data/gene_tests_unequal_reference.tsv
#
# (arguments: the folder of array01_qa.txt, array02_qa.txt, ..., the number of arrays and of
# replicate spots in a row; Debian packages r-base-core and r-bioc-limma, limma 3.54.1 wrote the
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
files <- file.path(folder, sprintf("array%02d_qa.txt", seq_len(arrays)))

# The labels of the image section say which channel is the control and which each case.
readArray <- function(file) {
    lines <- readLines(file)
    image <- grep("^Begin Image", lines)
    end <- grep("^End Image", lines)
    labels <- sapply(strsplit(lines[(image + 2):(end - 1)], "\t"), function(f) f[10])
    data <- grep("^Begin Data", lines)
    cells <- strsplit(lines[(data + 2):(grep("^End Data", lines) - 1)], "\t")
    value <- function(c) sapply(cells, function(f) as.numeric(f[7 + 4 * (c - 1) + 2]) - as.numeric(f[7 + 4 * (c - 1) + 3]))
    cases <- length(labels) - 1
    list(control = value(which(grepl("Control", labels))),
         cases = lapply(seq_len(cases), function(k) value(which(labels == paste0("Case", k)))))
}
data <- lapply(files, readArray)
cat("case\tgene\tn\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\n")
for (k in seq_along(data[[1]]$cases)) {
    R <- sapply(data, function(a) a$cases[[k]])
    G <- sapply(data, function(a) a$control)
    R[R <= 0] <- NA
    G[G <= 0] <- NA
    MA <- normalizeWithinArrays(new("RGList", list(R = R, G = G)), method = "loess", bc.method = "none")
    genes <- new("MAList", list(M = avedups(MA$M, ndups = replicates, spacing = 1),
                                A = avedups(MA$A, ndups = replicates, spacing = 1)))
    fit <- eBayes(lmFit(genes))
    top <- topTable(fit, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")
    n <- rowSums(is.finite(genes$M))
    for (g in seq_len(nrow(top)))
        cat(k, g, n[g], sprintf("%.17g", top$logFC[g]), sprintf("%.17g", top$AveExpr[g]), sprintf("%.17g", top$t[g]),
            sprintf("%.17g", top$P.Value[g]), sprintf("%.17g", top$adj.P.Val[g]), "\n", sep = c(rep("\t", 7), ""))
}
