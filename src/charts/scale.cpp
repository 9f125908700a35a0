#include "charts/scale.h"

#include <cmath>

AxisScale NiceScale(double low, double high) {
  AxisScale s;
  double l = std::log10(high - low) + 0.3;
  double e = std::trunc(l);
  s.step = std::pow(10.0, e - 1.0);
  s.fine = (l - e) < 0.5;
  s.inverse = 1.0 / s.step;
  double kh = std::trunc(s.inverse * high);
  s.high = kh * s.step;
  if (!(s.high >= high)) s.high = (kh + 1.0) * s.step;
  double kl = std::trunc(s.inverse * low);
  s.low = kl * s.step;
  if (!(s.low <= low)) s.low = (kl - 1.0) * s.step;
  return s;
}

void EnsureRange(double& low, double& high, double data_low, double data_high) {
  if (!(high > low) || !std::isfinite(high - low)) {
    low = data_low;
    high = data_high;
  }
  if (!(high > low)) high = low + 1.0;
  // At a magnitude where adding 1 is lost, widen by a relative amount.
  if (!(high > low)) high = low + std::fabs(low) * 1e-9;
}
