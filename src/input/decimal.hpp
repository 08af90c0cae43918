// Plain decimal numbers read by a digit loop, for the readers' hot paths.
//
// A number in the form [-]digits[.digits][(e|E)[+|-]digits] whose digits, at most 19 of them,
// make a whole number m of at most 2^53, scaled by a power of ten from 10^-22 to 10^22, is m
// times or divided by that power: both are exact doubles, so the one multiplication or division
// rounds the exact value correctly, which is what the standard conversion (std::from_chars,
// strtod) gives too. Any other text, longer numbers and those of larger exponents among them,
// is left to the standard conversion by the caller.
#pragma once

#include <cstdint>

namespace virelda {

namespace decimal_detail {
inline constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline bool isDigit(char ch) { return static_cast<unsigned>(ch - '0') < 10; }
}  // namespace decimal_detail

// Reads the plain number that starts at p (before end) into value and returns the first
// character after it; nullptr, with value untouched, when the text there is not such a number
// or its value is not certain to be exact by this path. A number followed by further
// characters (a letter, a second point) is read up to them: the caller judges what follows.
[[gnu::always_inline]] inline const char* plainDecimal(const char* p, const char* end, double& value) {
    using decimal_detail::isDigit;
    bool negative = false;
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    std::uint64_t m = 0;
    int digits = 0, scale = 0;
    for (; p != end && isDigit(*p); ++p) {
        if (++digits > 19) return nullptr;
        m = m * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p != end && *p == '.') {
        ++p;
        const char* fraction = p;
        for (; p != end && isDigit(*p); ++p) {
            if (++digits > 19) return nullptr;
            m = m * 10 + static_cast<unsigned>(*p - '0');
        }
        scale = -static_cast<int>(p - fraction);
    }
    if (digits == 0) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        bool down = false;
        if (e != end && (*e == '+' || *e == '-')) {
            down = *e == '-';
            ++e;
        }
        const char* first = e;
        int exponent = 0;
        for (; e != end && isDigit(*e) && e - first < 4; ++e) exponent = exponent * 10 + (*e - '0');
        // No digit ("1e"), or more than four: the standard conversion decides.
        if (e == first || (e != end && isDigit(*e))) return nullptr;
        scale += down ? -exponent : exponent;
        p = e;
    }
    double v;
    if (m == 0) {
        v = 0;
    } else {
        if (m > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
        v = static_cast<double>(m);
        if (scale < 0) v /= decimal_detail::kPowersOfTen[-scale];
        else if (scale > 0) v *= decimal_detail::kPowersOfTen[scale];
    }
    value = negative ? -v : v;
    return p;
}

// The end of the plain number that starts at p, [-]digits[.digits][(e|E)[+|-]digits] with a
// digit before or after the point, without working out its value; nullptr when the text there
// is not one, or is one whose "e" has no digits after it.
[[gnu::always_inline]] inline const char* plainDecimalEnd(const char* p, const char* end) {
    using decimal_detail::isDigit;
    if (p != end && *p == '-') ++p;
    const char* start = p;
    while (p != end && isDigit(*p)) ++p;
    bool any = p != start;
    if (p != end && *p == '.') {
        const char* fraction = ++p;
        while (p != end && isDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        if (e != end && (*e == '+' || *e == '-')) ++e;
        const char* first = e;
        while (e != end && isDigit(*e)) ++e;
        if (e == first) return nullptr;
        p = e;
    }
    return p;
}

}  // namespace virelda
