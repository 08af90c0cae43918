# Reference values of the gene tests beyond the standard analysis, as limma computes them: the
# replicate spots as correlated values (duplicateCorrelation, then lmFit with ndups and the
# consensus correlation), a dye column in a dye swap, and eBayes with trend = TRUE. Run from
# the repository's root:
#
#   Rscript tests/results/data/make_gene_tests_dupcor_reference.R tests/results/data
#
# (Debian packages r-base-core, r-bioc-limma and r-cran-statmod; limma 3.54.1, statmod 1.5.0
# and R 4.2.2 wrote the committed files.) For each experiment below it draws loess-normalized
# log ratios M and average log intensities A of every spot (a gene-by-array effect shared by a
# gene's spots, a dye effect per gene, a noise that grows for dim genes, 6 % of the spots
# missing and a few genes with chosen gaps), rounded to 6 decimals, and writes
#   gene_tests_<name>_input.tsv      one row per spot: M of every array, then A of every array
#                                    (NA where missing), after a first line "# orientation"
#                                    giving s_a (+1: case and control in array 1's dyes)
#   gene_tests_<name>_reference.tsv  per analysis and gene: limma's values (see the header)
# Analyses: dup (correlated spots), ave (spots averaged, avedups), each with the design of one
# column (the log ratio, M already case/control on every array) or two (the log ratio and
# s_a, "dye"), eBayes with and without trend. Columns: analysis, gene, logFC (coefficient 1),
# dye (coefficient 2 or NA), AveExpr, t, P.Value, adj.P.Val (BH over the tested genes),
# s2.prior (the gene's, with trend), df.prior, correlation, limma.correlation, reml.
#
# duplicateCorrelation stops statmod's REML fit of each gene (mixedModel2Fit) after at most 20
# iterations at tolerance 1e-6, which leaves some genes' correlations up to about 1e-4 short of
# the maximum of the restricted likelihood, and its consensus some 1e-6 from the consensus of
# the maxima. So `reml` is each gene's maximum found here to convergence: the restricted
# log-likelihood -(log det(Q'VQ) + N log(y'Q (Q'VQ)^-1 Q'y)) / 2 of the gene's values (Q an
# orthonormal basis of the residual space of the design, V = I + gamma ZZ', Z the arrays'
# indicators, N = values - rank), maximized by optimize() over rho = gamma / (1 + gamma) where
# Q'VQ is positive definite, limited to [-0.99, 0.99] (0.99 when the design leaves no degree of
# freedom between the arrays) as duplicateCorrelation limits it; NA where duplicateCorrelation
# fits no correlation. `correlation` is their consensus (tanh of the 15 % trimmed mean of
# atanh), and the dup rows are lmFit (ndups, spacing 1, that correlation) and eBayes;
# `limma.correlation` is duplicateCorrelation's own consensus. For ave rows both are NA.
suppressPackageStartupMessages({
    library(limma)
    library(statmod)
})
out <- commandArgs(trailingOnly = TRUE)[1]

experiment <- function(genes, dups, s, seed) {
    set.seed(seed)
    arrays <- length(s)
    level <- runif(genes, 6, 14)
    logFC <- ifelse(runif(genes) < 0.15, rnorm(genes, 0, 1.5), 0)
    dye <- rnorm(genes, 0, 0.3)
    noise <- 0.08 + 0.5 * exp(-(level - 6) / 1.5)
    M <- A <- matrix(NA_real_, genes * dups, arrays)
    for (a in seq_len(arrays)) {
        u <- rnorm(genes, 0, 0.12)
        for (r in seq_len(dups)) {
            i <- (seq_len(genes) - 1) * dups + r
            M[i, a] <- logFC + s[a] * dye + u + rnorm(genes, 0, noise)
            A[i, a] <- level + rnorm(genes, 0, 0.3)
        }
    }
    M[runif(length(M)) < 0.06] <- NA
    rows <- function(g) (g - 1) * dups + seq_len(dups)
    M[rows(1), ] <- NA                                   # no value
    M[rows(2), -3] <- NA; M[rows(2)[-1], 3] <- NA        # one spot
    M[rows(3), s < 0] <- NA                              # only in array 1's orientation
    M[rows(4)[-1], ] <- NA                               # one spot per array
    M[rows(5), -(1:2)] <- NA                             # arrays 1 and 2 only
    M[rows(6), -4] <- NA                                 # array 4 only
    # Block means nearly equal, spots far apart, one array with more spots than any other: a
    # strongly negative correlation whose maximum lies where the largest block's covariance
    # is no longer positive definite.
    spread <- runif(arrays, 0.3, 0.8)
    M[rows(7), ] <- 0.1 + rbind(-spread, spread, 0)[seq_len(dups), ] + rnorm(dups * arrays, 0, 0.01)
    M[rows(7)[dups], -1] <- NA
    M <- round(M, 6)
    A <- round(A, 6)
    A[is.na(M)] <- NA
    list(M = M, A = A, s = s, dups = dups)
}

reml <- function(M, design, dups) {
    Mu <- unwrapdups(M, dups, 1)
    X0 <- design %x% rep(1, dups)
    block <- rep(seq_len(ncol(M)), each = dups)
    sapply(seq_len(nrow(Mu)), function(g) {
        o <- is.finite(Mu[g, ])
        b <- block[o]
        if (!(sum(o) > ncol(design) + 2 && length(unique(b)) > 1 && length(unique(b)) < sum(o) - 1)) return(NA)
        y <- Mu[g, o]
        q <- qr(X0[o, , drop = FALSE])
        Q <- qr.Q(q, complete = TRUE)[, -seq_len(q$rank), drop = FALSE]
        QZ <- crossprod(Q, model.matrix(~0 + factor(b)))
        ZZ <- tcrossprod(QZ)
        d <- max(eigen(ZZ, symmetric = TRUE, only.values = TRUE)$values)
        if (d < 1e-10) return(0.99)
        Qy <- crossprod(Q, y)
        loglik <- function(rho) {
            V <- diag(ncol(Q)) + rho / (1 - rho) * ZZ
            -(determinant(V)$modulus + ncol(Q) * log(sum(Qy * solve(V, Qy)))) / 2
        }
        edge <- -1 / d
        lower <- max(-0.99, edge / (1 + edge) + 1e-9)
        optimize(loglik, c(lower, 0.99), maximum = TRUE, tol = 1e-13)$maximum
    })
}

write <- function(e, name) {
    input <- file.path(out, sprintf("gene_tests_%s_input.tsv", name))
    cat("# orientation", e$s, "\n", file = input, sep = "\t")
    cells <- cbind(e$M, e$A)
    cells <- ifelse(is.na(cells), "NA", sprintf("%.6f", cells))
    write.table(cells, input, sep = "\t", quote = FALSE, row.names = FALSE, col.names = FALSE, append = TRUE)

    reference <- file.path(out, sprintf("gene_tests_%s_reference.tsv", name))
    cat("analysis\tgene\tlogFC\tdye\tAveExpr\tt\tP.Value\tadj.P.Val\ts2.prior\tdf.prior\tcorrelation\tlimma.correlation\treml\n",
        file = reference)
    MA <- new("MAList", list(M = e$M, A = e$A))
    averaged <- new("MAList", list(M = avedups(e$M, ndups = e$dups, spacing = 1),
                                   A = avedups(e$A, ndups = e$dups, spacing = 1)))
    genes <- nrow(e$M) / e$dups
    number <- function(x) ifelse(is.na(x), "NA", sprintf("%.13g", x))
    for (spots in c("dup", "ave")) for (columns in 1:2) for (trend in c(FALSE, TRUE)) {
        if (spots == "ave" && columns == 1 && !trend) next   # the standard analysis
        design <- if (columns == 1) matrix(1, length(e$s), 1) else cbind(1, e$s)
        cor <- NA
        limmaCor <- NA
        own <- rep(NA, genes)
        if (spots == "dup") {
            limmaCor <- duplicateCorrelation(MA, design, ndups = e$dups, spacing = 1)$consensus.correlation
            own <- reml(e$M, design, e$dups)
            cor <- tanh(mean(atanh(own), trim = 0.15, na.rm = TRUE))
            fit <- lmFit(MA, design, ndups = e$dups, spacing = 1, correlation = cor)
        } else {
            fit <- lmFit(averaged, design)
        }
        # eBayes takes no gene without an average intensity (a gene without any value).
        keep <- is.finite(fit$Amean)
        eb <- eBayes(fit[keep, ], trend = trend)
        top <- topTable(eb, coef = 1, number = Inf, sort.by = "none", adjust.method = "BH")
        value <- function(v) { x <- rep(NA, genes); x[keep] <- v; number(x) }
        analysis <- paste0(spots, if (columns == 2) "_dye" else "", if (trend) "_trend" else "")
        cat(paste(analysis, seq_len(genes), value(top$logFC), value(if (columns == 2) eb$coefficients[, 2] else NA),
                  value(top$AveExpr), value(top$t), value(top$P.Value), value(top$adj.P.Val),
                  value(rep_len(eb$s2.prior, sum(keep))), number(eb$df.prior), number(cor), number(limmaCor),
                  number(own), sep = "\t"), file = reference, sep = "\n", append = TRUE)
    }
}

write(experiment(240, 3, c(1, -1, 1, 1, -1, 1, -1, 1), 2024), "dup3")
write(experiment(150, 2, c(1, -1, -1, 1, 1, -1), 77), "dup2")
