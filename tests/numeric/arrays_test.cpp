// Index-range containers and the fatal-error path.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "numeric/arrays.hpp"
#include "fatal_message.hpp"
#include "numeric/fatal.hpp"
#include "numeric/stats.hpp"

namespace virelda {
namespace {


TEST(IndexArrays, VectorsAndMatricesAcceptExactlyTheirDeclaredRanges) {
    DVector v = dvector(1, 5);
    EXPECT_EQ(v.first(), 1);
    EXPECT_EQ(v.last(), 5);
    EXPECT_EQ(v.size(), 5u);
    v[1] = 10.0;
    v[5] = 50.0;
    EXPECT_EQ(v.span().front(), 10.0);
    EXPECT_EQ(v.span().back(), 50.0);

    IVector w = ivector(0, 3);
    EXPECT_EQ(w.first(), 0);
    EXPECT_EQ(w.last(), 3);

    // DyeCode's shape: rows 0..n-1, columns 0..m-1.
    IMatrix code = imatrix(0, 2, 0, 4);
    EXPECT_EQ(code.first(), 0);
    EXPECT_EQ(code.last(), 2);
    EXPECT_EQ(code.rows(), 3u);
    for (long i = 0; i <= 2; ++i) {
        EXPECT_EQ(code[i].first(), 0);
        EXPECT_EQ(code[i].last(), 4);
        for (long j = 0; j <= 4; ++j) code[i][j] = static_cast<int>(10 * i + j);
    }
    EXPECT_EQ(code[0][0], 0);
    EXPECT_EQ(code[2][4], 24);
    EXPECT_EQ(code[1][3], 13);

    // A negative first index works as well as 0 or 1.
    DMatrix m = dmatrix(-2, 1, 3, 6);
    m[-2][3] = 1.5;
    m[1][6] = 2.5;
    EXPECT_EQ(m[-2].first(), 3);
    EXPECT_EQ(m[-2][3], 1.5);
    EXPECT_EQ(m[1][6], 2.5);

    free_dvector(v);
    free_ivector(w);
    free_imatrix(code);
    free_dmatrix(m);
}

TEST(IndexArrays, MatrixRowIsAVectorOfItsOwn) {
    // Rows are handed to the statistics as 1-based vectors (the median of one channel).
    DMatrix m = dmatrix(1, 2, 1, 4);
    const double row1[] = {4.0, 1.0, 3.0, 2.0};
    const double row2[] = {9.0, 8.0, 7.0, 100.0};
    for (long j = 1; j <= 4; ++j) {
        m[1][j] = row1[j - 1];
        m[2][j] = row2[j - 1];
    }
    EXPECT_DOUBLE_EQ(rMedian(m[1], 4), 2.5);
    EXPECT_DOUBLE_EQ(rMedian(m[2], 4), 8.5);
    EXPECT_DOUBLE_EQ(rMean(m[2], 3), 8.0);
    // The row was not reordered, and writing through a row reference changes the matrix.
    EXPECT_EQ(m[1][1], 4.0);
    DVector& row = m[2];
    row[4] = -1.0;
    EXPECT_EQ(m[2][4], -1.0);
    free_dmatrix(m);
}

TEST(IndexArrays, ThreeDimensionalArrayHasOneCellPerIndexTriple) {
    DArray t = darray(1, 2, 0, 2, 1, 3);
    for (long i = 1; i <= 2; ++i)
        for (long j = 0; j <= 2; ++j)
            for (long k = 1; k <= 3; ++k) t[i][j][k] = 100.0 * i + 10.0 * j + k;
    // Every cell still holds its own value: no two triples share storage.
    for (long i = 1; i <= 2; ++i)
        for (long j = 0; j <= 2; ++j)
            for (long k = 1; k <= 3; ++k) EXPECT_EQ(t[i][j][k], 100.0 * i + 10.0 * j + k) << i << j << k;
    EXPECT_EQ(t.first(), 1);
    EXPECT_EQ(t.last(), 2);
    EXPECT_EQ(t[2].first(), 0);
    EXPECT_EQ(t[2].last(), 2);
    EXPECT_EQ(t[2][0].first(), 1);
    EXPECT_EQ(t[2][0].last(), 3);

    free_darray(t);
    EXPECT_LT(t.last(), t.first());  // nothing left to address
}

TEST(IndexArrays, CharacterTablesHoldStringsUpToTheirWidth) {
    CharMatrix names = cmatrix(1, 3, 50);
    EXPECT_EQ(names.capacity(), 50u);
    const std::string fifty(50, 'x');
    names.set(1, fifty);
    names.set(2, fifty + "yz");
    names.set(3, "");
    EXPECT_EQ(names[1], fifty);  // 50 characters fit, with room for the terminator
    EXPECT_EQ(names[2], fifty);  // longer text is cut at the width, never overruns
    EXPECT_EQ(names[3], "");

    CharArray dyes = carray(1, 2, 1, 5, 10);
    dyes[1].set(1, "Cy3");
    dyes[2].set(5, "Cy5-labelled");
    EXPECT_EQ(dyes[1][1], "Cy3");
    EXPECT_EQ(dyes[2][5], "Cy5-labell");
    EXPECT_EQ(dyes[2][1], "");
    EXPECT_EQ(dyes[2].first(), 1);
    EXPECT_EQ(dyes[2].last(), 5);
    EXPECT_EQ(dyes[2].capacity(), 10u);

    free_cmatrix(names);
    
}

// Sizes beyond what can be addressed fail deterministically in every build, the sanitized
// one included; each family reports its own message.
TEST(IndexArrays, AllocationFailureReportsTheFamilysMessage) {
    constexpr long kHuge = LONG_MAX / 2;
    struct Case {
        const char* what;
        std::function<void()> allocate;
        const char* message;
    };
    const Case cases[] = {
        {"dvector", [] { dvector(0, kHuge); }, "allocation failure in dvector()"},
        {"ivector", [] { ivector(1, kHuge); }, "allocation failure in ivector()"},
        {"dmatrix rows", [] { dmatrix(1, kHuge, 1, 2); }, "allocation failure 1 in dmatrix()"},
        {"dmatrix row", [] { dmatrix(1, 2, 0, kHuge); }, "allocation failure 2 in dmatrix()"},
        {"imatrix rows", [] { imatrix(0, kHuge, 0, 2); }, "allocation failure 1 in imatrix()"},
        {"imatrix row", [] { imatrix(0, 2, 0, kHuge); }, "allocation failure 2 in imatrix()"},
        {"cmatrix rows", [] { cmatrix(1, kHuge, 10); }, "allocation failure 1 in cmatrix()"},
        {"darray handles", [] { darray(1, kHuge, 1, 2, 1, 2); }, "allocation failure in darray()"},
        {"darray matrix rows", [] { darray(1, 2, 1, kHuge, 1, 2); }, "allocation failure 1 in dmatrix()"},
        {"darray matrix row", [] { darray(1, 2, 1, 2, 1, kHuge); }, "allocation failure 2 in dmatrix()"},
        {"carray handles", [] { carray(1, kHuge, 1, 2, 10); }, "allocation failure in carray()"},
        {"carray matrix rows", [] { carray(1, 2, 1, kHuge, 10); }, "allocation failure 1 in cmatrix()"},
    };
    for (const Case& c : cases) EXPECT_EQ(fatalMessageOf(c.allocate), c.message) << c.what;
}

// A large table is carved out of one block; the block goes back when its last row does, also
// when a row outlives the table's scope; a copy of a row lives on the heap on its own.
TEST(IndexArrays, LargeTablesShareOneBlockThatGoesBackWithTheirLastRow) {
    ASSERT_EQ(detail::tableBlocksHeld(), 0u);
    const long rows = 40, cols = 20000;  // 6.4 MB of doubles
    DVector copy;
    {
        DArray t = darray(1, 2, 1, rows / 2, 1, cols);
        EXPECT_EQ(detail::tableBlocksHeld(), 1u);
        for (long a = 1; a <= 2; ++a)
            for (long r = 1; r <= rows / 2; ++r) {
                for (long c = 1; c <= cols; ++c) ASSERT_EQ(t[a][r][c], 0.0);
                for (long c = 1; c <= cols; ++c) t[a][r][c] = static_cast<double>(a * 1000000 + r * 100000 + c);
            }
        for (long a = 1; a <= 2; ++a)
            for (long r = 1; r <= rows / 2; ++r)
                for (long c = 1; c <= cols; c += 997) ASSERT_EQ(t[a][r][c], static_cast<double>(a * 1000000 + r * 100000 + c));
        copy = t[2][3];
        free_darray(t);
        EXPECT_EQ(detail::tableBlocksHeld(), 0u);
        // The next table of that size takes the block given back, which still holds what the
        // first one wrote: its elements start at 0 all the same.
        DArray again = darray(1, 2, 1, rows / 2, 1, cols);
        EXPECT_EQ(detail::tableBlocksHeld(), 1u);
        for (long a = 1; a <= 2; ++a)
            for (long r = 1; r <= rows / 2; ++r)
                for (long c = 1; c <= cols; ++c) ASSERT_EQ(again[a][r][c], 0.0);
        free_darray(again);
        EXPECT_EQ(detail::tableBlocksHeld(), 0u);
    }
    EXPECT_EQ(copy[cols], static_cast<double>(2 * 1000000 + 3 * 100000 + cols));

    // A small table stays on the heap, whose memory may hold what an earlier table left there:
    // its elements are written to 0 all the same (those of a block are 0 as the system gave them).
    DMatrix small = dmatrix(1, 3, 1, 100);
    EXPECT_EQ(detail::tableBlocksHeld(), 0u);
    for (long r = 1; r <= 3; ++r)
        for (long c = 1; c <= 100; ++c) small[r][c] = -7.0;
    free_dmatrix(small);
    small = dmatrix(1, 3, 1, 100);
    for (long r = 1; r <= 3; ++r)
        for (long c = 1; c <= 100; ++c) ASSERT_EQ(small[r][c], 0.0);

    // A block too small for everything (blocks come in whole 2 MB pages): what does not fit comes
    // from the heap. A scope opened
    // inside another one opens no block of its own. The block stays while a row from it lives.
    IndexVector<double> first, second;
    {
        detail::TableBlockScope scope(1000, 0);
        ASSERT_TRUE(scope.active());
        detail::TableBlockScope inner(1 << 20, 0);
        EXPECT_FALSE(inner.active());
        first = IndexVector<double>(1, 64);        // 512 bytes: in the block
        second = IndexVector<double>(1, 300000);  // 2.4 MB: from the heap
    }
    EXPECT_EQ(detail::tableBlocksHeld(), 1u);
    first[64] = 1.5;
    second[300000] = 2.5;
    EXPECT_EQ(first[64] + second[300000], 4.0);
    free_dvector(first);
    EXPECT_EQ(detail::tableBlocksHeld(), 0u);
    free_dvector(second);
}

TEST(FatalError, ErrorMessageCarriesTheTextAndTheReportHasThreeLines) {
    EXPECT_EQ(fatalMessageOf([] { ErrorMessage("Use the same symbol for the same dye"); }),
              "Use the same symbol for the same dye");

    std::ostringstream err;
    reportFatal(Fatal{"allocation failure in dvector()"}, err);
    EXPECT_EQ(err.str(), "Run-time error...\nallocation failure in dvector()\n...now exiting to system...\n");
}

// What a user sees when memory runs out: the three lines on standard error and status 1.
[[noreturn]] void endLikeTheProgram(const std::function<void()>& allocate) {
    try {
        allocate();
    } catch (const Fatal& f) {
        reportFatal(f, std::cerr);
        std::exit(1);
    }
    std::exit(0);
}

TEST(FatalErrorDeathTest, AllocationFailureEndsWithTheThreeLinesAndStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endLikeTheProgram([] { dvector(0, LONG_MAX / 2); }), testing::ExitedWithCode(1),
                "^Run-time error\\.\\.\\.\nallocation failure in dvector\\(\\)\n\\.\\.\\.now exiting to system\\.\\.\\.\n$");
    EXPECT_EXIT(endLikeTheProgram([] { dmatrix(1, 3, 1, LONG_MAX / 2); }), testing::ExitedWithCode(1),
                "^Run-time error\\.\\.\\.\nallocation failure 2 in dmatrix\\(\\)\n\\.\\.\\.now exiting to system\\.\\.\\.\n$");
}

}  // namespace
}  // namespace virelda
