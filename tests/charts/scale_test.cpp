#include "charts/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<Tick> Ticks(const AxisScale& s, const TickLengths& lengths) {
  std::vector<Tick> out;
  ForEachTick(s, lengths, [&](const Tick& t) { out.push_back(t); });
  return out;
}

TEST(NiceScale, RoundsToPowersOfTen) {
  struct Case {
    double low, high, step, rounded_low, rounded_high;
    bool fine;
  } cases[] = {
      {0, 100, 10, 0, 100, true},        {0, 400, 10, 0, 400, false},
      {-3.5, 12.2, 1, -4, 13, true},     {0, 5, 0.1, 0, 5, false},
      {0, 5.02, 1, 0, 6, true},          {17, 18, 0.1, 17, 18, true},
      {0, 0.02, 0.01, 0, 0.02, true},    {0, 1, 0.1, 0, 1, true},
      {-250, -20, 10, -250, -20, false},
  };
  for (const Case& c : cases) {
    AxisScale s = NiceScale(c.low, c.high);
    EXPECT_DOUBLE_EQ(s.step, c.step) << c.low << ".." << c.high;
    EXPECT_NEAR(s.low, c.rounded_low, 1e-9) << c.low << ".." << c.high;
    EXPECT_NEAR(s.high, c.rounded_high, 1e-9) << c.low << ".." << c.high;
    EXPECT_EQ(s.fine, c.fine) << c.low << ".." << c.high;
  }
}

TEST(NiceScale, ValueAxisTickLengths) {
  std::vector<Tick> ticks = Ticks(NiceScale(0, 100), kValueAxisTicks);
  std::vector<int> lengths;
  for (const Tick& t : ticks) lengths.push_back(t.length);
  EXPECT_EQ(lengths, (std::vector<int>{4, 1, 1, 1, 1, 2, 1, 1, 1, 1, 4}));

  // Without the fine flag the multiples of 5 that are not of 10 are left out.
  ticks = Ticks(NiceScale(0, 400), kValueAxisTicks);
  ASSERT_EQ(ticks.size(), 37u);
  for (const Tick& t : ticks) {
    int v = static_cast<int>(std::lround(t.value));
    EXPECT_NE(v % 100, 50) << v;
    int expected = (v == 0 || v == 400) ? 4 : (v % 100 == 0 ? 3 : 1);
    EXPECT_EQ(t.length, expected) << v;
  }
  // 51 multiples of 0.1, without k = 5, 15, 25, 35, 45.
  EXPECT_EQ(Ticks(NiceScale(0, 5), kValueAxisTicks).size(), 46u);
}

TEST(NiceScale, RowAxisDropsOrdinaryTicksWhenCoarse) {
  std::vector<Tick> ticks = Ticks(NiceScale(0, 400), kNumberRowAxisTicks);
  // 0, 50, 100, ..., 400: the ends 4, multiples of 10 steps 6, of 5 steps 4.
  ASSERT_EQ(ticks.size(), 9u);
  std::vector<int> lengths;
  for (const Tick& t : ticks) lengths.push_back(t.length);
  EXPECT_EQ(lengths, (std::vector<int>{4, 4, 6, 4, 6, 4, 6, 4, 4}));
  // Negative multiples count by their remainder as well.
  ticks = Ticks(NiceScale(-10, 0), kNumberRowAxisTicks);
  ASSERT_EQ(ticks.size(), 11u);
  EXPECT_EQ(ticks[5].length, 4);  // k = -5
  EXPECT_EQ(ticks[1].length, 2);
}

TEST(NiceScale, HugeMagnitudesStayBounded) {
  // A range of 1 around 1e17: tick numbers would not be exact doubles.
  AxisScale s = NiceScale(1e17, 1e17 + 64);
  EXPECT_EQ(Ticks(s, kValueAxisTicks).size(), 2u);
  // Around 1e9 with a narrow range the tick numbers exceed 32 bits but are exact.
  s = NiceScale(2e9, 2e9 + 1);
  std::vector<Tick> ticks = Ticks(s, kValueAxisTicks);
  EXPECT_EQ(ticks.size(), 11u);
  EXPECT_DOUBLE_EQ(ticks.front().value, 2e9);
}

TEST(NiceScale, EnsureRangeDropsLimitsWithoutRange) {
  struct Case {
    double low, high, data_low, data_high, want_low, want_high;
  } cases[] = {
      {1, 5, 0, 10, 1, 5},     // usable limits stay
      {50, 20, 0, 10, 0, 10},  // reversed limits
      {30, 30, 0, 10, 0, 10},  // equal limits
      {7, 7, 7, 7, 7, 8},      // no range anywhere
  };
  for (const Case& c : cases) {
    double lo = c.low, hi = c.high;
    EnsureRange(lo, hi, c.data_low, c.data_high);
    EXPECT_EQ(lo, c.want_low);
    EXPECT_EQ(hi, c.want_high);
  }
  double lo = 1e20, hi = 1e20;
  EnsureRange(lo, hi, lo, hi);
  EXPECT_GT(hi, lo);
}

}  // namespace
