// Axis scaling shared by the value axis and the number row axis: rounding a
// range to whole multiples of a power of ten, and the tick loop over it.
#pragma once

#include <cstdint>

struct AxisScale {
  double step = 1.0;
  double inverse = 1.0;  // 1 / step, computed once
  double low = 0.0;      // rounded low end
  double high = 1.0;     // rounded high end
  bool fine = true;      // 5 to about 16 steps; otherwise about 16 to 50
};

// Rounds [low, high] outwards; needs high > low, both finite.
AxisScale NiceScale(double low, double high);

// Makes [low, high] a usable range: limits that leave no range are dropped
// for the data range, and a range too narrow for doubles is widened.
void EnsureRange(double& low, double& high, double data_low, double data_high);

// Tick lengths in pixels beyond the axis line.
struct TickLengths {
  int ordinary;
  int fifth;  // k a multiple of 5, not of 10
  int tenth;  // k a multiple of 10
};
constexpr TickLengths kValueAxisTicks{1, 2, 3};
constexpr TickLengths kNumberRowAxisTicks{2, 4, 6};
constexpr int kEndTickLength = 4;

struct Tick {
  double value;  // k * step
  int length;
};

// Calls visit(Tick) for every tick drawn between scale.low and scale.high.
// When the tick numbers k would not be exact in a double (a range tiny beside
// its magnitude), only the two end ticks are given.
template <typename Visit>
void ForEachTick(const AxisScale& s, const TickLengths& lengths, Visit&& visit) {
  constexpr double kExactLimit = 4.0e15;
  double kl = s.inverse * s.low;
  double kh = s.inverse * s.high;
  if (!(kl > -kExactLimit && kh < kExactLimit)) {
    visit(Tick{s.low, kEndTickLength});
    visit(Tick{s.high, kEndTickLength});
    return;
  }
  int64_t k = static_cast<int64_t>(kl) - 2;
  while (static_cast<double>(k) * s.step < s.low) ++k;
  const int64_t first = k;
  // NiceScale yields at most about 52 ticks; the bound only guards the loop.
  for (int guard = 0; static_cast<double>(k) * s.step <= s.high && guard < 1000; ++k, ++guard) {
    int length = lengths.ordinary;
    if (k % 5 == 0) length = lengths.fifth;
    if (k % 10 == 0) length = lengths.tenth;
    if (k == first || (static_cast<double>(k) + 1.0) * s.step > s.high) {
      length = kEndTickLength;
    } else if (!s.fine && length == 2) {
      continue;
    }
    visit(Tick{static_cast<double>(k) * s.step, length});
  }
}
