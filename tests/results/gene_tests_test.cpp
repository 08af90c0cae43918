// The field's gene tests on the bundled example against limma's avedups, lmFit, eBayes and
// topTable on the same exports (tests/results/data: the table and the R script that wrote it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "input/input_helpers.hpp"
#include "normalize/ma_loess.hpp"
#include "results/gene_tests.hpp"

namespace virelda {
namespace {

double cellValue(const std::string& cell) {
    return cell == "NA" ? std::numeric_limits<double>::quiet_NaN() : std::stod(cell);
}

TEST(GeneTests, TheExampleAgreesWithLimma) {
    const std::filesystem::path root(VIRELDA_SOURCE_DIR);
    std::vector<std::string> texts;
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"})
        texts.push_back(testing::readFile(root / "examples/dye-swap" / f));
    testing::Reading r;
    testing::readAll(r, texts, 2);
    r.dims.NumReplicates = 3;
    r.dims.NumGenes = r.dims.SpotNumber / 3;
    const MaTables ma = loessNormalizeMA(r.dims, r.design, r.Intensity);
    const GeneTests t = computeGeneTests(r.dims, ma, 1);

    std::istringstream reference(testing::readFile(root / "tests/results/data/gene_tests_reference.tsv"));
    std::string line;
    std::getline(reference, line);
    ASSERT_EQ(line, "case\tgene\tn\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val");
    int genes = 0;
    while (std::getline(reference, line)) {
        std::istringstream cells(line);
        int k = 0, g = 0, n = 0;
        std::string logFC, aveExpr, tt, p, adj;
        cells >> k >> g >> n >> logFC >> aveExpr >> tt >> p >> adj;
        ASSERT_EQ(k, 1);
        const auto i = static_cast<std::size_t>(g - 1);
        SCOPED_TRACE("gene " + std::to_string(g));
        EXPECT_EQ(t.arrays[i], n);
        const std::pair<double, double> pairs[] = {{t.logFC[i], cellValue(logFC)},
                                                   {t.aveExpr[i], cellValue(aveExpr)},
                                                   {t.moderated.t[i], cellValue(tt)},
                                                   {t.moderated.p[i], cellValue(p)},
                                                   {t.adjP[i], cellValue(adj)}};
        for (const auto& [ours, theirs] : pairs) {
            if (std::isnan(theirs)) {
                EXPECT_TRUE(std::isnan(ours));
            } else {
                EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::fabs(theirs)));
            }
        }
        ++genes;
    }
    EXPECT_EQ(genes, r.dims.NumGenes);
    // The order: by p-value.
    for (std::size_t j = 1; j < t.order.size(); ++j)
        EXPECT_LE(t.moderated.p[static_cast<std::size_t>(t.order[j - 1] - 1)], t.moderated.p[static_cast<std::size_t>(t.order[j] - 1)]);
}

}  // namespace
}  // namespace virelda
