# Reference values of the moderated t-tests from R 4.2.2 with limma 3.54.1:
#
#   Rscript make_moderated_reference.R
#
# writes moderated_<name>_reference.tsv for every moderated_<name>_log2.tsv here.
#
# Input, one line per case and gene: case, gene, then the gene's log2 ratios after the outlier
# screening (the values whose mean the merge file gives), written with %.17g by the program:
#   example   examples/dye-swap (3 arrays x 3 replicated spots, one case)
#   unequal   make_experiment --arrays 2 --channels 3 --replicates 2 --genes 300 --seed 15
#             --dyes swap: 0 to 4 usable ratios per gene, two cases
#   equal     five genes whose three values have the same variance 1, and a gene with one value
#             (written by this script): the prior degrees of freedom are infinite
#
# Output, one line per case and gene: n, the mean and the moderated statistics, the prior of the
# case (the same on every line of a case), and the BH-adjusted p-values. Genes with fewer than
# two values get NA and take no part in the prior, the pooled degrees of freedom or the
# adjustment. (eBayes itself would give a gene with one value the prior variance as its
# posterior variance and so a t-statistic; the program leaves it untested.)
suppressPackageStartupMessages(library(limma))

equal <- c("1\t1\t-0.5\t0.5\t1.5", "1\t2\t1\t2\t3", "1\t3\t-2.25\t-1.25\t-0.25",
           "1\t4\t2\t3\t4", "1\t5\t-0.25\t0.75\t1.75", "1\t6\t4")
writeLines(equal, "moderated_equal_log2.tsv")

for (input in Sys.glob("moderated_*_log2.tsv")) {
  fields <- strsplit(readLines(input), "\t")
  case <- as.integer(sapply(fields, `[`, 1))
  gene <- as.integer(sapply(fields, `[`, 2))
  values <- lapply(fields, function(f) as.numeric(f[-(1:2)]))
  out <- NULL
  for (k in sort(unique(case))) {
    rows <- which(case == k)
    width <- max(sapply(values[rows], length))
    M <- t(sapply(values[rows], function(v) c(v, rep(NA, width - length(v)))))
    n <- rowSums(!is.na(M))
    fit <- eBayes(lmFit(M))
    tested <- n >= 2
    mod.t <- ifelse(tested, fit$t[, 1], NA)
    mod.p <- ifelse(tested, fit$p.value[, 1], NA)
    out <- rbind(out, data.frame(
      case = k, gene = gene[rows], n = n,
      mean = ifelse(n >= 1, fit$coefficients[, 1], NA),
      s2post = ifelse(tested, fit$s2.post, NA),
      t = mod.t,
      df.total = ifelse(tested, fit$df.total, NA),
      p = mod.p,
      adj.p = p.adjust(mod.p, method = "BH"),
      df.prior = fit$df.prior, s2.prior = fit$s2.prior))
  }
  for (col in names(out)[-(1:3)]) out[[col]] <- sprintf("%.17g", out[[col]])
  write.table(out, sub("_log2", "_reference", input), sep = "\t", quote = FALSE, row.names = FALSE)
}
