/*
 * Divides each channel of each array by one number taken from that channel, its mean or its
 * median. The user's answer picks the summary for the whole run; the summaries are computed in
 * parallel, printed, checked, and only then used to scale the intensities in place. The check has
 * to stand between the two parallel passes, because its messages are worked out from the unscaled
 * intensities. Arrays, channels and spots are all counted from 1.
 */
#include "normalize/global.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "console/format.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"
#include "numeric/stats.hpp"

namespace virelda {

namespace {

// Stands for "no such summary". It fails usableDivisor, so a channel without a mean or median ends
// the run in checkDivisors instead of being scaled.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr const char* kQuestion =
    "\nWhich kind of Simple Normalization you want to use?\n"
    "1 --- Normalization to Mean\n"
    "2 --- Normalzation to Median\n"
    "\n"
    "Please enter 1 or 2 to make your choice:  ";
// The \a sounds the terminal bell.
constexpr const char* kInvalid =
    "\n\aInvalid Input! You are expected to enter 1 or 2.\nPlease enter your choice again:  ";

// Not-a-number already fails v > 0; the second test is there for infinity, which would turn every
// finite intensity into 0.
bool usableDivisor(double v) { return v > 0 && std::isfinite(v); }

// Reads only the matrix that belongs to the chosen method, as the other one is never filled. The
// report is built in one string and written once, after the last array.
void printReport(std::ostream& out, const Dimensions& dims, const GlobalNormalization& g) {
    const bool mean = g.NormMethod == kNormToMean;
    std::string text;
    char buf[512];
    for (int a = 1; a <= dims.NumArrays; ++a) {
        std::snprintf(buf, sizeof buf, "Data Set %d:\n", a);
        text += buf;
        text += "Channel:";
        for (int c = 1; c <= dims.NumChannels; ++c) {
            std::snprintf(buf, sizeof buf, "\t channel %d", c);
            text += buf;
        }
        text += "\n";
        text += mean ? "   Mean:" : "   Median:";
        for (int c = 1; c <= dims.NumChannels; ++c) {
            // %lf writes a huge double out in full: up to 309 digits, the point and 6 decimals,
            // about 320 characters with a sign and the leading tab and space, which buf holds.
            std::snprintf(buf, sizeof buf, "\t %lf", mean ? g.ChannelMean[a][c] : g.ChannelMedian[a][c]);
            text += buf;
        }
        text += "\n\n";
    }
    out << text;
}

// Why a channel's mean `v` (not a positive finite number) cannot be divided by, told from its
// intensities (intensity minus background). The mean is taken over the intensities that are 0
// or greater: it is 0 when none is above 0 (or those above 0 are too small to add up to more),
// not-a-number when all are below 0, and infinite only when their sum is beyond the range of a
// double.
std::string unusableMean(const DVector& intensity, int n, double v) {
    const std::string tail = " (Normalization to mean).";
    // Infinity is handled first, since the counts below explain only a mean that is 0 or
    // not-a-number.
    if (std::isinf(v))
        return "the sum of the intensities that are 0 or greater is beyond the range of a number, so their mean "
               "cannot be computed to divide by" + tail;
    int zeros = 0, below = 0;
    for (int s = 1; s <= n; ++s) {
        if (intensity[s] == 0) ++zeros;
        else if (intensity[s] < 0) ++below;
    }
    if (zeros + below < n)  // intensities above 0 so small that their mean comes to 0
        return "the mean of the intensities that are 0 or greater is " + sformat("%lf", v) +
               ", which is not a positive number to divide by" + tail;
    auto all = [n](const char* what) {
        return (n == 1 ? std::string("the only intensity is ") : "all " + std::to_string(n) + " intensities are ") +
               what + " after background subtraction";
    };
    // Matches the verb to the number: intensities 0, -3, 0 give "2 are 0, 1 is below 0" in the
    // last message.
    auto count = [](int k) { return std::to_string(k) + (k == 1 ? " is" : " are"); };
    if (zeros == n) return all("0") + ", so the channel's mean is 0 and cannot be divided by" + tail;
    if (below == n)
        return all("below 0") +
               ", and the mean is taken over the intensities that are 0 or greater, so the channel has no mean to "
               "divide by" + tail;
    // Reached only with a mixture of zeros and negative values, the uniform cases having returned
    // above.
    return "no intensity is above 0 after background subtraction (" + count(zeros) + " 0, " + count(below) +
           " below 0), so the mean of those that are 0 or greater is 0 and cannot be divided by" + tail;
}

// Why a channel's median `v` (not a positive finite number) cannot be divided by.
std::string unusableMedian(double v) {
    const std::string tail = " (Normalization to median).";
    if (!std::isfinite(v))
        return "the two middle intensities add up beyond the range of a number, so the median cannot be computed "
               "to divide by" + tail;
    return "the median of the intensities is " + sformat("%lf", v) + ", which is not a positive number to divide by" +
           tail;
}

// Ends the run for the first channel whose divisor is unusable, suggesting the other method
// when it would give every channel a usable divisor.
void checkDivisors(const Dimensions& dims, const GlobalNormalization& g, const DArray& Intensity) {
    const bool mean = g.NormMethod == kNormToMean;
    const DMatrix& divisor = mean ? g.ChannelMean : g.ChannelMedian;
    for (int a = 1; a <= dims.NumArrays; ++a) {
        for (int c = 1; c <= dims.NumChannels; ++c) {
            const double v = divisor[a][c];
            // The first unusable divisor, in order of array and then channel, is the one reported;
            // later ones are not mentioned.
            if (usableDivisor(v)) continue;

            std::string message = "Data Set " + std::to_string(a) + ", channel " + std::to_string(c) + ": " +
                                  (mean ? unusableMean(Intensity[a][c], fitSpots(dims), v)
                                        : unusableMedian(v));

            // The method applies to the whole run, so the other one is suggested only if it suits
            // every channel, not just this one. Its summaries are computed here because g holds
            // those of the chosen method alone. For example, intensities -2, -1, 10 have the
            // unusable median -1 but the mean 10. The search stops at the first channel that
            // fails.
            bool otherWorks = true;
            for (int b = 1; b <= dims.NumArrays && otherWorks; ++b)
                for (int d = 1; d <= dims.NumChannels && otherWorks; ++d)
                    otherWorks = usableDivisor(mean ? channelMedian(Intensity[b][d], fitSpots(dims))
                                                    : channelMean(Intensity[b][d], fitSpots(dims)));
            if (otherWorks) {
                const double other = mean ? channelMedian(Intensity[a][c], fitSpots(dims))
                                          : channelMean(Intensity[a][c], fitSpots(dims));
                message += mean ? " Normalization to median would work for every channel; this one's median is "
                                : " Normalization to mean would work for every channel; this one's mean is ";
                message += sformat("%lf", other) + ".";
            }
            ErrorMessage(message);
        }
    }
}

}  // namespace

int askNormMethod(Console& con) {
    con.out << kQuestion;
    // Leaves only through a valid answer; any other integer prints the retry prompt and reads
    // again.
    for (;;) {
        const int answer = con.integer(Ask{Question::NormMethod});
        con.out << "\n";
        if (answer == kNormToMean || answer == kNormToMedian) {
            con.out << (answer == kNormToMean ? "You have chosen Normalization to mean. "
                                              : "You have chosen Normalization to median. ")
                    << "\n\n";
            return answer;
        }
        con.out << kInvalid;
    }
}

double channelMean(const DVector& intensity, int n) {
    double sum = 0.0;
    double count = 0.0;
    for (int s = 1; s <= n; ++s) {
        // Negative values count in neither the sum nor the divisor, while zeros count in both: 4,
        // -2, 0 gives 4 / 2 = 2. Not-a-number fails the comparison and drops out too.
        if (intensity[s] >= 0) {
            sum += intensity[s];
            count += 1;
        }
    }
    return count > 0 ? sum / count : kNaN;
}

// Unlike channelMean, this keeps negative values, so the result can be below 0.
double channelMedian(const DVector& intensity, int n) {
    if (n < 1) return kNaN;
    const auto values = intensity.span(1, static_cast<std::size_t>(n));
    if (std::none_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return rMedian(intensity, n);
    // Spots held as missing take no part.
    std::vector<double> present;
    for (double v : values)
        if (!std::isnan(v)) present.push_back(v);
    if (present.empty()) return kNaN;
    // The kept values are packed into a vector that again starts at 1, the layout rMedian is given
    // above: 5, not-a-number, 1, 3 becomes 5, 1, 3 with a count of 3.
    DVector kept = dvector(1, static_cast<long>(present.size()));
    std::copy(present.begin(), present.end(), kept.span(1, present.size()).begin());
    return rMedian(kept, static_cast<int>(present.size()));
}

GlobalNormalization normalizeGlobally(Console& con, const Dimensions& dims, DArray& Intensity) {
    GlobalNormalization g;
    g.NormMethod = askNormMethod(con);
    g.ChannelMean = dmatrix(1, dims.NumArrays, 1, dims.NumChannels);
    g.ChannelMedian = dmatrix(1, dims.NumArrays, 1, dims.NumChannels);

    // One array per task, for the summaries and again for the scaling.
    const bool mean = g.NormMethod == kNormToMean;
    // The clamp keeps a negative count from wrapping to an enormous unsigned number of tasks.
    const auto arrays = static_cast<std::size_t>(std::max(dims.NumArrays, 0));
    // Each task writes only row a of a matrix allocated beforehand, so the tasks need no lock.
    parallelFor(arrays, [&](std::size_t task) {
        const int a = static_cast<int>(task) + 1;
        for (int c = 1; c <= dims.NumChannels; ++c) {
            if (mean)
                g.ChannelMean[a][c] = channelMean(Intensity[a][c], fitSpots(dims));
            else
                g.ChannelMedian[a][c] = channelMedian(Intensity[a][c], fitSpots(dims));
        }
    });

    // Printed and flushed before the check, so the user sees the summaries of all channels even
    // when one of them ends the run.
    printReport(con.out, dims, g);
    con.out.flush();
    checkDivisors(dims, g, Intensity);

    const DMatrix& divisor = mean ? g.ChannelMean : g.ChannelMedian;
    parallelFor(arrays, [&](std::size_t task) {
        const int a = static_cast<int>(task) + 1;
        for (int c = 1; c <= dims.NumChannels; ++c) {
            const double v = divisor[a][c];
            // Covers spots 1..SpotNumber, whereas the divisor was taken over 1..fitSpots(dims).
            // Missing values stay not-a-number through the division.
            for (double& value : Intensity[a][c].span(1, static_cast<std::size_t>(dims.SpotNumber))) value /= v;
        }
    });
    return g;
}

}  // namespace virelda
