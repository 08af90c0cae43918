# Reference values for the ANOVA fit, computed by R's aov on a realistic layout:
# 3 arrays, 3 channels (cases 1 and 2, control 3), 300 genes; gene effects, a few
# differentially expressed genes, array and array-by-gene effects, noise.
#
# Writes aov_layout.tsv (array, variety, gene, log mean) and aov_reference.tsv (table rows,
# R-square and the fold changes of the first genes with their two-sided t p-values).
# Run in this directory:  Rscript make_aov_reference.R
set.seed(20240611)
A <- 3; V <- 3; G <- 300
gene_eff <- rnorm(G, 0, 1.5)
arr_eff <- c(0.15, -0.05, -0.10)
var_eff <- c(0.08, -0.03, 0)
vg <- matrix(0, V, G)
de <- sample(G, 30)
vg[1, de] <- rnorm(30, 0, 1)
vg[2, de[1:15]] <- rnorm(15, 0, 0.8)
ag <- matrix(rnorm(A * G, 0, 0.2), A, G)
d <- expand.grid(gene = 1:G, variety = 1:V, array = 1:A)
y <- 7 + arr_eff[d$array] + var_eff[d$variety] + gene_eff[d$gene] +
     vg[cbind(d$variety, d$gene)] + ag[cbind(d$array, d$gene)] + rnorm(nrow(d), 0, 0.3)
d$y <- formatC(y, format = "f", digits = 6)
write.table(d[, c("array", "variety", "gene", "y")], "aov_layout.tsv",
            sep = "\t", quote = FALSE, row.names = FALSE)

# Fit exactly the numbers written to the file.
d <- read.delim("aov_layout.tsv")
d$A <- factor(d$array); d$V <- factor(d$variety); d$G <- factor(d$gene)
fits <- list(aov(y ~ A + V + G + V:G + A:G, data = d),
             aov(y ~ A + V + G + V:G, data = d))
names <- c(A = "Array", V = "Variety", G = "Gene", "V:G" = "VarietyxGene",
           "A:G" = "ArrayxGene", Residuals = "Residual")
out <- c("# model\tsource\tdf\tSS\tMS\tF\tP  (R aov; source: make_aov_reference.R)")
for (model in 1:2) {
  tab <- summary(fits[[model]])[[1]]
  src <- trimws(rownames(tab))
  for (r in seq_len(nrow(tab)))
    out <- c(out, sprintf("%d\t%s\t%d\t%.15g\t%.15g\t%.15g\t%.15g", model, names[[src[r]]],
                          tab$Df[r], tab$"Sum Sq"[r], tab$"Mean Sq"[r],
                          ifelse(is.na(tab$"F value"[r]), 0, tab$"F value"[r]),
                          ifelse(is.na(tab$"Pr(>F)"[r]), 0, tab$"Pr(>F)"[r])))
  total <- sum(tab$"Sum Sq")
  dfres <- tab$Df[nrow(tab)]; ssres <- tab$"Sum Sq"[nrow(tab)]
  out <- c(out, sprintf("%d\tTotal\t%d\t%.15g\t0\t0\t0", model, sum(tab$Df), total))
  out <- c(out, sprintf("%d\tRSquare\t0\t%.15g\t0\t0\t0", model, 1 - ssres / total))
  # Fold changes from the variety-by-gene interaction effects of the fitted model.
  vgeff <- model.tables(fits[[model]], type = "effects")$tables$"V:G"
  se <- sqrt(2 * (G - 1) * (ssres / dfres) / (A * G))
  for (g in 1:12) for (k in 1:(V - 1)) {
    dd <- vgeff[k, g] - vgeff[V, g]
    out <- c(out, sprintf("%d\tFold\t%d\t%d\t%.15g\t%.15g\t0", model, g, k, exp(dd),
                          2 * pt(-abs(dd) / se, dfres)))
  }
}
writeLines(out, "aov_reference.tsv")
