// Global intensity normalization: the method dialogue, channel means and medians, the console
// report, the scaling, and the end of the run on a divisor that is not a positive number.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "normalize/global.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

// Feeds typed answers to the method dialogue and to the whole normalization step through string
// streams, then compares the console text, the returned means or medians and the scaled
// intensities with values worked out by hand. makeExperiment turns nested vectors into the
// dimensions and 1-based table the step takes, and channel reads a row back after the step has
// changed the table in place. The expected console text is put together from the four constants
// below followed by the report, in the order the run writes them: question, reply to each answer,
// chosen method, then one block for each array.
const std::string kQuestion =
    "\nWhich kind of Simple Normalization you want to use?\n"
    "1 --- Normalization to Mean\n"
    "2 --- Normalzation to Median\n"
    "\n"
    "Please enter 1 or 2 to make your choice:  ";
// None of these texts includes the line break that the dialogue writes after each answer it reads;
// the tests add that "\n" themselves between one constant and the next.
const std::string kInvalid = "\n\aInvalid Input! You are expected to enter 1 or 2.\nPlease enter your choice again:  ";
const std::string kMean = "You have chosen Normalization to mean. \n\n";
const std::string kMedian = "You have chosen Normalization to median. \n\n";

// channels[a - 1][c - 1] holds the spots of channel c of array a.
using Channels = std::vector<std::vector<std::vector<double>>>;

// The table is indexed [array][channel][spot], all from 1, and holds the results once
// normalizeGlobally has run, so a test that needs the input values again must keep its own copy.
struct Experiment {
    Dimensions dims;
    DArray Intensity;
};

// Sizes are taken from the first array and its first channel, so neither may be missing, and every
// other array and channel must be at least as long: a shorter one would be read past its end, and
// extra values in a longer one would be ignored.
Experiment makeExperiment(const Channels& channels) {
    Experiment r;
    r.dims.NumArrays = static_cast<int>(channels.size());
    r.dims.NumChannels = static_cast<int>(channels[0].size());
    // The remaining dimensions are kept consistent with a layout of one channel more than there
    // are cases and one spot for each gene, which is why a single replicate makes NumGenes equal
    // to SpotNumber.
    r.dims.NumCases = r.dims.NumChannels - 1;
    r.dims.NumReplicates = 1;
    r.dims.SpotNumber = static_cast<int>(channels[0][0].size());
    r.dims.NumGenes = r.dims.SpotNumber;
    // Both bounds of each range are included, so the loops run from 1 to the count and subtract 1
    // only to index the vectors.
    r.Intensity = darray(1, r.dims.NumArrays, 1, r.dims.NumChannels, 1, r.dims.SpotNumber);
    for (int a = 1; a <= r.dims.NumArrays; ++a)
        for (int c = 1; c <= r.dims.NumChannels; ++c)
            for (int s = 1; s <= r.dims.SpotNumber; ++s)
                r.Intensity[a][c][s] = channels[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(s - 1)];
    return r;
}

// Copies the row into a vector so that a test can compare all its spots at once, exactly and in
// spot order.
std::vector<double> channel(const Experiment& r, int a, int c) {
    std::vector<double> v;
    for (int s = 1; s <= r.dims.SpotNumber; ++s) v.push_back(r.Intensity[a][c][s]);
    return v;
}

TEST(MethodDialogue, AnswersAndMessages) {
    struct Case {
        const char* answers;
        int method;
        std::string console;
    };
    // Answers are separated by blanks as well as by line ends, and each unusable one costs a
    // separate complaint: "3 0 -1 one\n2" gives four of them, for 3, 0, -1 and one, before the 2
    // is accepted. Trailing letters do not spoil a number, so "1abc" counts as 1.
    const Case cases[] = {
        {"1", kNormToMean, kQuestion + "\n" + kMean},
        {"2", kNormToMedian, kQuestion + "\n" + kMedian},
        {"2.7", kNormToMedian, kQuestion + "\n" + kMedian},   // integer part
        {"1abc", kNormToMean, kQuestion + "\n" + kMean},
        {"3 0 -1 one\n2", kNormToMedian,
         kQuestion + "\n" + kInvalid + "\n" + kInvalid + "\n" + kInvalid + "\n" + kInvalid + "\n" + kMedian},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.answers);
        std::ostringstream out;
        Console con(in, out);
        EXPECT_EQ(askNormMethod(con), c.method) << c.answers;
        EXPECT_EQ(out.str(), c.console) << c.answers;
    }
}

// The 7 is read and refused, and then only a blank is left. The output stops right after the
// complaint, without a further line break, because no second answer was read.
TEST(MethodDialogue, EndOfAnswersEndsTheRun) {
    std::istringstream in("7 ");
    std::ostringstream out;
    Console con(in, out);
    EXPECT_THROW(askNormMethod(con), EndOfInput);
    EXPECT_EQ(out.str(), kQuestion + "\n" + kInvalid);
}

TEST(GlobalNormalization, MeanOfNonNegativeValuesAndScaling) {
    Experiment r = makeExperiment({{{3, 0, -5, 9}, {2, 2, 2, 6}}});
    std::istringstream in("1");
    std::ostringstream out;
    Console con(in, out);
    const GlobalNormalization g = normalizeGlobally(con, r.dims, r.Intensity);
    EXPECT_EQ(g.NormMethod, kNormToMean);
    EXPECT_EQ(g.ChannelMean[1][1], 4.0);  // (3 + 0 + 9) / 3: zeros count, negatives do not
    EXPECT_EQ(g.ChannelMean[1][2], 3.0);
    // The -5 is left out of the mean but is still divided by it: -5 / 4 = -1.25.
    EXPECT_EQ(channel(r, 1, 1), (std::vector<double>{0.75, 0, -1.25, 2.25}));
    EXPECT_EQ(channel(r, 1, 2), (std::vector<double>{2.0 / 3, 2.0 / 3, 2.0 / 3, 2}));
    EXPECT_EQ(out.str(), kQuestion + "\n" + kMean +
                             "Data Set 1:\nChannel:\t channel 1\t channel 2\n   Mean:\t 4.000000\t 3.000000\n\n");
}

// Sorted, channel 1 is -5, 0, 3, 9 and channel 2 is -1, 2, 4, 100, so the medians are (0 + 3) / 2
// = 1.5 and (2 + 4) / 2 = 3. The scaled values are expected in the original spot order, so finding
// the median must not leave the table sorted.
TEST(GlobalNormalization, MedianOfAllValuesAndScaling) {
    Experiment r = makeExperiment({{{3, 0, -5, 9}, {-1, 4, 2, 100}}});
    std::istringstream in("2");
    std::ostringstream out;
    Console con(in, out);
    const GlobalNormalization g = normalizeGlobally(con, r.dims, r.Intensity);
    EXPECT_EQ(g.NormMethod, kNormToMedian);
    EXPECT_EQ(g.ChannelMedian[1][1], 1.5);  // (0 + 3) / 2: the negative spot takes part
    EXPECT_EQ(g.ChannelMedian[1][2], 3.0);
    EXPECT_EQ(channel(r, 1, 1), (std::vector<double>{2, 0, -5 / 1.5, 6}));
    EXPECT_EQ(channel(r, 1, 2), (std::vector<double>{-1 / 3.0, 4 / 3.0, 2 / 3.0, 100 / 3.0}));
    EXPECT_EQ(out.str(), kQuestion + "\n" + kMedian +
                             "Data Set 1:\nChannel:\t channel 1\t channel 2\n   Median:\t 1.500000\t 3.000000\n\n");
}

// Each array gets its own block closed by a blank line, with six decimals whatever the size of the
// number. Channel 1 of the second array holds -1 and 2 and reports 2.000000, since the negative
// spot counts neither in the sum nor in the number of spots.
TEST(GlobalNormalization, ReportOfTwoArraysWithThreeChannels) {
    Experiment r = makeExperiment({{{1, 3}, {0.5, 0.25}, {1000000, 2}}, {{-1, 2}, {7, 8}, {1.0 / 3, 1.0 / 3}}});
    std::istringstream in("1");
    std::ostringstream out;
    Console con(in, out);
    normalizeGlobally(con, r.dims, r.Intensity);
    EXPECT_EQ(out.str(), kQuestion + "\n" + kMean +
                             "Data Set 1:\n"
                             "Channel:\t channel 1\t channel 2\t channel 3\n"
                             "   Mean:\t 2.000000\t 0.375000\t 500001.000000\n"
                             "\n"
                             "Data Set 2:\n"
                             "Channel:\t channel 1\t channel 2\t channel 3\n"
                             "   Mean:\t 2.000000\t 7.500000\t 0.333333\n"
                             "\n");
}

// A divisor that is not a positive finite number ends the run after the report, with the
// intensities left as they were.
TEST(GlobalNormalization, UnusableDivisorEndsTheRun) {
    // Each case is a single array of two channels; the shared header and the final loop over
    // channels 1 and 2 rely on that.
    struct Case {
        const char* name;
        Channels channels;
        const char* answer;
        std::string report;
        std::string message;
    };
    const std::string header = "Data Set 1:\nChannel:\t channel 1\t channel 2\n";
    // The message depends on why the divisor fails. 5e-324 is the smallest positive double, so a
    // third of it rounds to 0 although one intensity is above 0; 1.7e308 twice exceeds the largest
    // double, about 1.8e308, and the sum becomes inf. The other method is suggested only if it
    // works for every channel: {0, 0, 5} has the mean 5 / 3 and its neighbour 2, so the mean is
    // offered, while in the last case channel 2 has no value of 0 or greater and nothing is
    // offered. That case also shows that the first failing channel is the one named.
    const Case cases[] = {
        {"every intensity below 0",
         {{{1, 2, 3}, {-1, -2, -3}}},
         "1",
         header + "   Mean:\t 2.000000\t nan\n\n",
         "Data Set 1, channel 2: all 3 intensities are below 0 after background subtraction, and the mean is "
         "taken over the intensities that are 0 or greater, so the channel has no mean to divide by "
         "(Normalization to mean)."},
        {"every intensity 0",
         {{{1, 2, 3}, {0, 0, 0}}},
         "1",
         header + "   Mean:\t 2.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: all 3 intensities are 0 after background subtraction, so the channel's mean is 0 "
         "and cannot be divided by (Normalization to mean)."},
        {"a single spot, 0",
         {{{1}, {0}}},
         "1",
         header + "   Mean:\t 1.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: the only intensity is 0 after background subtraction, so the channel's mean is 0 "
         "and cannot be divided by (Normalization to mean)."},
        {"intensities 0 and below 0",
         {{{1, 2, 3}, {0, 0, -3}}},
         "1",
         header + "   Mean:\t 2.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: no intensity is above 0 after background subtraction (2 are 0, 1 is below 0), "
         "so the mean of those that are 0 or greater is 0 and cannot be divided by (Normalization to mean)."},
        {"one 0 among intensities below 0",
         {{{1, 2, 3}, {-1, 0, -3}}},
         "1",
         header + "   Mean:\t 2.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: no intensity is above 0 after background subtraction (1 is 0, 2 are below 0), "
         "so the mean of those that are 0 or greater is 0 and cannot be divided by (Normalization to mean)."},
        {"intensities above 0 too small for their mean",
         {{{1, 2, 3}, {5e-324, 0, 0}}},
         "1",
         header + "   Mean:\t 2.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: the mean of the intensities that are 0 or greater is 0.000000, which is not a "
         "positive number to divide by (Normalization to mean)."},
        {"sum beyond the range of a number",
         {{{1, 2, 3, 4, 5}, {1.7e308, 1.7e308, 1, 2, 3}}},
         "1",
         header + "   Mean:\t 3.000000\t inf\n\n",
         "Data Set 1, channel 2: the sum of the intensities that are 0 or greater is beyond the range of a number, "
         "so their mean cannot be computed to divide by (Normalization to mean). Normalization to median would "
         "work for every channel; this one's median is 3.000000."},
        {"middle intensities add up beyond the range of a number",
         {{{1, 2, 3, 4}, {1.5e308, 1.5e308, 1, 1.6e308}}},
         "2",
         header + "   Median:\t 2.500000\t inf\n\n",
         "Data Set 1, channel 2: the two middle intensities add up beyond the range of a number, so the median "
         "cannot be computed to divide by (Normalization to median)."},
        {"median zero, mean would work",
         {{{1, 2, 3}, {0, 0, 5}}},
         "2",
         header + "   Median:\t 2.000000\t 0.000000\n\n",
         "Data Set 1, channel 2: the median of the intensities is 0.000000, which is not a positive number "
         "to divide by (Normalization to median). Normalization to mean would work for every channel; "
         "this one's mean is 1.666667."},
        {"negative median, mean would work",
         {{{-2, -1, 4}, {1, 2, 3}}},
         "2",
         header + "   Median:\t -1.000000\t 2.000000\n\n",
         "Data Set 1, channel 1: the median of the intensities is -1.000000, which is not a positive number "
         "to divide by (Normalization to median). Normalization to mean would work for every channel; "
         "this one's mean is 4.000000."},
        {"negative median, mean fails elsewhere",
         {{{-2, -1, 4}, {-1, -2, -3}}},
         "2",
         header + "   Median:\t -1.000000\t -2.000000\n\n",
         "Data Set 1, channel 1: the median of the intensities is -1.000000, which is not a positive number "
         "to divide by (Normalization to median)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Experiment r = makeExperiment(c.channels);
        std::istringstream in(c.answer);
        std::ostringstream out;
        Console con(in, out);
        // The exception is caught here, not just expected, because its text is compared.
        // ADD_FAILURE does not leave the test, so the output and the intensities are still checked
        // when nothing was thrown.
        try {
            normalizeGlobally(con, r.dims, r.Intensity);
            ADD_FAILURE() << "no fatal error";
        } catch (const Fatal& fatal) {
            EXPECT_EQ(fatal.message, c.message);
        }
        EXPECT_EQ(out.str(), kQuestion + "\n" + (c.answer[0] == '1' ? kMean : kMedian) + c.report);
        // Channel 1 is compared too, though its divisor is usable in most cases: all divisors have
        // to be checked before the first spot is scaled, or a failure in channel 2 would leave
        // channel 1 already divided.
        for (int ch = 1; ch <= 2; ++ch) EXPECT_EQ(channel(r, 1, ch), c.channels[0][static_cast<std::size_t>(ch - 1)]);
    }
}

// The first three medians are usable (1.5, 3.5 and 5.5) and only the last is 0, so the check has
// to go through the whole first array and on to the second channel of the next.
TEST(GlobalNormalization, LaterArrayNamedInTheMessage) {
    Experiment r = makeExperiment({{{1, 2}, {3, 4}}, {{5, 6}, {0, 0}}});
    std::istringstream in("2");
    std::ostringstream out;
    Console con(in, out);
    try {
        normalizeGlobally(con, r.dims, r.Intensity);
        ADD_FAILURE() << "no fatal error";
    } catch (const Fatal& fatal) {
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // message and leaves its remainder open.
        EXPECT_EQ(fatal.message.rfind("Data Set 2, channel 2: the median of the intensities is 0.000000,", 0), 0u)
            << fatal.message;
    }
}

}  // namespace
}  // namespace virelda
