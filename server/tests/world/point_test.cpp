/*
 * Checks the integer and float point types at the edges of their range as well as on ordinary
 * values. Arithmetic, ordering and lengths are compared with fixed results, while rounding to a
 * cell is also swept over about a million floats against the standard library's rounding.
 * Rectangles are produced both as a list and as a walk that stores nothing, and the two must
 * agree; the body cells are then checked against such rectangles.
 */
#include "world/point.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace arena {
namespace {

TEST(Point, ArithmeticWrapsAndDivisionTruncatesTowardsZero) {
    EXPECT_EQ((Point{3, -4} + Point{-5, 9}), (Point{-2, 5}));
    EXPECT_EQ((Point{3, -4} - Point{-5, 9}), (Point{8, -13}));
    // Overflow has a defined result here, unlike plain signed addition: one past the largest value
    // is the smallest.
    EXPECT_EQ((Point{INT32_MAX, INT32_MIN} + Point{1, 0}), (Point{INT32_MIN, INT32_MIN}));
    EXPECT_EQ((Point{INT32_MIN, 0} - Point{1, 0}), (Point{INT32_MAX, 0}));
    EXPECT_EQ((Point{7, -3} / 2), (Point{3, -1}));
    EXPECT_EQ((Point{-7, 6} / -3), (Point{2, -2}));
    // The true quotient, 2147483648, does not fit in 32 bits, so the coordinate stays as it is.
    // Division by zero, below, leaves the whole point unchanged.
    EXPECT_EQ((Point{INT32_MIN, 4} / -1), (Point{INT32_MIN, -4}));
    EXPECT_EQ((Point{7, -3} / 0), (Point{7, -3}));
}

TEST(Point, OrderIsByXThenY) {
    struct Case {
        Point a;
        Point b;
        bool less;
    };
    // y decides only when x is equal, so {1, 9} comes before {2, 0}. A point is not less than
    // itself, which sorted containers rely on.
    const Case cases[] = {
        {{1, 9}, {2, 0}, true},  {{2, 0}, {2, 1}, true},  {{-1, 5}, {0, -5}, true},
        {{2, 0}, {1, 9}, false}, {{2, 1}, {2, 1}, false}, {{0, -5}, {-1, 5}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a.x << "," << c.a.y << " < " << c.b.x << "," << c.b.y;
    }
}

TEST(Point, DistancesPerpendicularAndDot) {
    EXPECT_EQ(length_squared({-3, 4}), 25);
    EXPECT_DOUBLE_EQ(euclidean_length({3, 4}), 5.0);
    EXPECT_EQ(manhattan_length({1, -1}), 2);
    EXPECT_EQ(manhattan_length({-6, 0}), 6);
    // {x, y} turns into {y, -x}, so the dot product with the original is 2 * 3 + 3 * -2 = 0.
    EXPECT_EQ(perpendicular({2, 3}), (Point{3, -2}));
    EXPECT_EQ(dot({2, 3}, {3, -2}), 0);
    EXPECT_EQ(dot({2, 3}, {4, 5}), 23);
    // Widened before multiplying: these overflow 32 bits.
    EXPECT_EQ(length_squared({INT32_MIN, 3}), (std::int64_t{1} << 62) + 9);
    EXPECT_EQ(dot({100000, -100000}, {100000, 100000}), 0);
    EXPECT_EQ(dot({100000, 100000}, {100000, 100000}), INT64_C(20000000000));
    // One above the minimum is the last value whose magnitude still fits in 32 bits.
    EXPECT_EQ(manhattan_length({INT32_MIN + 1, 0}), INT32_MAX);
}

TEST(Point, ToCellRoundsHalvesAwayFromZero) {
    struct Case {
        PointF in;
        Point out;
    };
    // Out-of-range values of either sign give INT32_MIN. In the last row 2147483648 is just too
    // large, while -2147483648 is in range and happens to be that same number.
    const Case cases[] = {
        {{2.5F, -2.5F}, {3, -3}},
        {{0.49F, -0.5F}, {0, -1}},
        {{-0.4F, 1.5F}, {0, 2}},
        {{7.0F, -7.0F}, {7, -7}},
        {{3e9F, -3e9F}, {INT32_MIN, INT32_MIN}},
        {{2147483648.0F, -2147483648.0F}, {INT32_MIN, INT32_MIN}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_cell(c.in), c.out) << c.in.x << "," << c.in.y;
    }
    // NaN gives the same marker, and the other coordinate is still rounded normally.
    EXPECT_EQ(to_cell({__builtin_nanf(""), 1.0F}), (Point{INT32_MIN, 1}));
}

// The rounding as the standard library does it, for the sweep below.
std::int32_t rounded_by_library(float value) {
    const float rounded = std::round(value);
    // Written as a negation so that NaN, which fails both comparisons, is caught too. The range
    // must be tested before the cast, which is undefined for values that do not fit; the upper
    // bound is exclusive because 2^31 itself does not.
    if (!(rounded >= -2147483648.0F && rounded < 2147483648.0F)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(rounded);
}

TEST(Point, ToCellRoundsEveryFloatAsTheLibraryDoes) {
    std::vector<float> values;
    // A spread over every bit pattern: both signs, subnormals, infinities and NaNs.
    for (std::uint64_t bits = 0; bits <= UINT32_MAX; bits += 4093) {
        // The step is odd, so the low bits vary along with the high ones. The counter has 64 bits
        // because a 32-bit one could never pass UINT32_MAX and end the loop.
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    // The floats on both sides of halves and whole numbers, where a rounding goes wrong, near
    // zero, in the range of cells and at 2^23, from where every float is whole.
    for (const float centre : {0.5F, 1.0F, 1.5F, 2.5F, 199.5F, 4096.5F, 8388607.5F, 8388608.0F,
                               16777216.0F, 2147483520.0F, 2147483648.0F}) {
        for (const float sign : {1.0F, -1.0F}) {
            float below = sign * centre;
            float above = below;
            for (int i = 0; i < 4; ++i) {
                // Both walks start at the centre, so four passes give the centre and the three
                // nearest floats on each side.
                values.push_back(below);
                values.push_back(above);
                below = std::nextafter(below, -INFINITY);
                above = std::nextafter(above, INFINITY);
            }
        }
    }
    for (const float v : values) {
        // Passing v and -v together tests each value in both signs, and the bit pattern in the
        // message tells apart floats that print alike.
        ASSERT_EQ(to_cell({v, -v}), (Point{rounded_by_library(v), rounded_by_library(-v)}))
            << std::bit_cast<std::uint32_t>(v);
    }
}

TEST(Point, FloatArithmetic) {
    // 16777216 is 2^24, up to which every whole number converts to float exactly.
    EXPECT_EQ(to_float({-3, 16777216}), (PointF{-3.0F, 16777216.0F}));
    EXPECT_EQ((PointF{1.5F, 2.0F} + PointF{0.25F, -4.0F}), (PointF{1.75F, -2.0F}));
    EXPECT_EQ((PointF{1.5F, 2.0F} - PointF{0.25F, -4.0F}), (PointF{1.25F, 6.0F}));
    EXPECT_EQ((PointF{1.5F, -2.0F} * 2.0F), (PointF{3.0F, -4.0F}));
}

TEST(Point, RectanglesAreXMajorAndInclusive) {
    struct Case {
        Point lo;
        Point hi;
        std::vector<Point> points;
    };
    // Reversed corners on either axis give no points. The cases that end at INT32_MAX catch a walk
    // that steps past the last cell before comparing, as that step would overflow.
    const std::vector<Case> cases = {
        {{2, 5}, {2, 5}, {{2, 5}}},
        {{0, 0}, {1, 1}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {{3, 0}, {2, 9}, {}},
        {{0, 3}, {5, 2}, {}},
        {{-1, -2}, {0, -1}, {{-1, -2}, {-1, -1}, {0, -2}, {0, -1}}},
        {{INT32_MAX, 0}, {INT32_MAX, 1}, {{INT32_MAX, 0}, {INT32_MAX, 1}}},
        {{0, INT32_MAX - 1},
         {1, INT32_MAX},
         {{0, INT32_MAX - 1}, {0, INT32_MAX}, {1, INT32_MAX - 1}, {1, INT32_MAX}}},
        {{INT32_MIN, -1}, {INT32_MIN + 1, -1}, {{INT32_MIN, -1}, {INT32_MIN + 1, -1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rect_points(c.lo, c.hi), c.points) << c.lo.x << "," << c.lo.y;
        // The walk that stores nothing: the same points, its size and its end agreeing.
        const CellRect rect(c.lo, c.hi);
        EXPECT_EQ(rect.size(), c.points.size()) << c.lo.x << "," << c.lo.y;
        EXPECT_EQ(rect.begin() == rect.end(), c.points.empty()) << c.lo.x << "," << c.lo.y;
        std::vector<Point> walked;
        // Uses the postfix increment on purpose of coverage: a forward iterator must offer it, and
        // it must move on by one cell just like the prefix form.
        for (auto it = rect.begin(); it != rect.end(); it++) {
            walked.push_back(*it);
        }
        EXPECT_EQ(walked, c.points) << c.lo.x << "," << c.lo.y;
    }
    // Checked at compile time, so losing a required operation stops the build.
    static_assert(std::forward_iterator<CellRect::Iterator>);
}

TEST(Point, BodyCellsPutTheExtraColumnOnTheNegativeSide) {
    // An odd size is centred: 3 around 10 covers 9 to 11. An even size has no middle cell, so 2
    // covers 9 and 10, and 4 around 0 covers -2 to 1. Heights follow the same rule, 2 around 0
    // covering -1 and 0.
    EXPECT_EQ(body_cells({10, 10}, 3, 3), rect_points({9, 9}, {11, 11}));
    EXPECT_EQ(body_cells({10, 10}, 2, 1), (std::vector<Point>{{9, 10}, {10, 10}}));
    EXPECT_EQ(body_cells({0, 0}, 4, 2), rect_points({-2, -1}, {1, 0}));
    EXPECT_EQ(body_cells({5, 5}, 1, 1), (std::vector<Point>{{5, 5}}));
}

} // namespace
} // namespace arena
