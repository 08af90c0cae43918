# Reference values of the field's two-colour analysis, as limma computes it, for the bundled
# QuantArray example (examples/dye-swap). Run from the repository's root:
#
#   Rscript tests/results/data/make_gene_tests_reference.R > tests/results/data/gene_tests_reference.tsv
#
# (Debian packages r-base-core and r-bioc-limma; limma 3.54.1 wrote the committed table.)
# Per array, the case and control intensities are read from the export's data section
# (intensity minus background; missing unless positive), the log ratio M = log2(case / control)
# is loess-normalized on A (normalizeWithinArrays, method "loess", its defaults), the three
# replicate spots of a gene averaged (avedups), and the genes tested with lmFit and eBayes
# (one coefficient: the mean log ratio of case to control, the dye swap being taken by the
# orientation of M). Columns: gene, n (arrays with a value), logFC, AveExpr, t, P.Value,
# adj.P.Val; NA where missing.
suppressPackageStartupMessages(library(limma))
files <- sprintf("examples/dye-swap/array%02d_qa.txt", 1:3)
replicates <- 3

# The labels of the image section say which channel is the control and which the case.
channelOf <- function(lines) {
    image <- grep("^Begin Image", lines)
    labels <- sapply(strsplit(lines[image + 2:3], "\t"), function(f) f[10])
    c(control = which(grepl("Control", labels)), case = which(labels == "Case1"))
}
readArray <- function(file) {
    lines <- readLines(file)
    data <- grep("^Begin Data", lines)
    end <- grep("^End Data", lines)
    cells <- strsplit(lines[(data + 2):(end - 1)], "\t")
    ch <- channelOf(lines)
    value <- function(c) sapply(cells, function(f) as.numeric(f[7 + 4 * (c - 1) + 2]) - as.numeric(f[7 + 4 * (c - 1) + 3]))
    list(case = value(ch[["case"]]), control = value(ch[["control"]]))
}
arrays <- lapply(files, readArray)
R <- sapply(arrays, function(a) a$case)
G <- sapply(arrays, function(a) a$control)
R[R <= 0] <- NA
G[G <= 0] <- NA
MA <- normalizeWithinArrays(new("RGList", list(R = R, G = G)), method = "loess", bc.method = "none")
genes <- new("MAList", list(M = avedups(MA$M, ndups = replicates, spacing = 1),
                            A = avedups(MA$A, ndups = replicates, spacing = 1)))
fit <- eBayes(lmFit(genes))
top <- topTable(fit, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")
n <- rowSums(is.finite(genes$M))
cat("gene\tn\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\n")
for (g in seq_len(nrow(top)))
    cat(g, n[g], sprintf("%.17g", top$logFC[g]), sprintf("%.17g", top$AveExpr[g]), sprintf("%.17g", top$t[g]),
        sprintf("%.17g", top$P.Value[g]), sprintf("%.17g", top$adj.P.Val[g]), "\n", sep = c(rep("\t", 6), ""))
