# The calls of one generated experiment at BH 5 %, judged against its truth.txt: the program's
# top table beside limma on the same QuantArray exports. Called by scripts/fdp-check:
#
#   Rscript scripts/fdp-check.R FOLDER ARRAYS REPLICATES TOP_TABLE
#
# FOLDER holds array01_qa.txt, ... and truth.txt (make_experiment --truth); TOP_TABLE is the
# program's top_case1.tsv. Per array the case and control intensities of the data section
# (intensity minus background, missing unless positive) give M = log2(case / control), loess-
# normalized on A (normalizeWithinArrays, method "loess"). limma then tests each gene two ways:
# its replicate spots as correlated duplicates (duplicateCorrelation, then lmFit with ndups and
# the consensus correlation), and its spots averaged within each array (avedups, then lmFit).
# Both end in eBayes and BH adjusted p-values. Prints one tab-separated line:
#   changed  cor  then calls, false calls, true calls for the program, limma's duplicates and
#   limma's averages.
suppressPackageStartupMessages({
    library(limma)
    library(statmod)
})
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1]
arrays <- as.integer(args[2])
replicates <- as.integer(args[3])
topFile <- args[4]
files <- file.path(folder, sprintf("array%02d_qa.txt", seq_len(arrays)))

# The case and control values of one export; the image section's labels say which channel is
# which.
readArray <- function(file) {
    lines <- sub("\r$", "", readLines(file))
    image <- grep("^Begin Image", lines)
    end <- grep("^End Image", lines)
    labels <- sapply(strsplit(lines[(image + 2):(end - 1)], "\t"), function(f) f[10])
    begin <- grep("^Begin Data", lines)
    stop <- grep("^End Data", lines)
    data <- read.delim(text = lines[(begin + 1):(stop - 1)], check.names = FALSE, quote = "",
                       colClasses = "character")
    value <- function(ch) {
        as.numeric(data[[sprintf("Ch%d Intensity", ch)]]) - as.numeric(data[[sprintf("Ch%d Background", ch)]])
    }
    list(control = value(which(labels == "Control")), case = value(which(labels == "Case1")))
}
data <- lapply(files, readArray)
R <- sapply(data, function(a) a$case)
G <- sapply(data, function(a) a$control)
R[R <= 0] <- NA
G[G <= 0] <- NA
MA <- normalizeWithinArrays(new("RGList", list(R = R, G = G)), method = "loess", bc.method = "none")

truth <- read.delim(file.path(folder, "truth.txt"), check.names = FALSE)
fold <- truth[["Case1 log2 Fold"]]
changed <- fold != 0

# Calls, false calls and true calls among adjusted p-values in gene order.
score <- function(adj) {
    call <- !is.na(adj) & adj < 0.05
    c(sum(call), sum(call & !changed), sum(call & changed))
}

design <- matrix(1, nrow = arrays, ncol = 1, dimnames = list(NULL, "logFC"))
cor <- duplicateCorrelation(MA, design, ndups = replicates, spacing = 1)$consensus.correlation
dup <- eBayes(lmFit(MA, design, ndups = replicates, spacing = 1, correlation = cor))
dupAdj <- topTable(dup, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")$adj.P.Val

averaged <- new("MAList", list(M = avedups(MA$M, ndups = replicates, spacing = 1),
                               A = avedups(MA$A, ndups = replicates, spacing = 1)))
ave <- eBayes(lmFit(averaged, design))
aveAdj <- topTable(ave, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")$adj.P.Val

top <- read.delim(topFile, check.names = FALSE)
programAdj <- rep(NA_real_, length(fold))
programAdj[top$Gene] <- top$adj.P.Val

cat(sum(changed), sprintf("%.3f", cor), score(programAdj), score(dupAdj), score(aveAdj), sep = "\t")
cat("\n")
