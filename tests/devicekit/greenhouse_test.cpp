// The greenhouse example's own logic through the client: a day of hourly logging in the
// 24-row ring, the frost alarm, and a refused target.
#include <cstring>

#include "greenhouse_panel.h"
#include "kit_fixture.h"

namespace kit {
namespace {

class GreenhouseLogic : public KitSession {};

TEST_F(GreenhouseLogic, HoursFillTheRingAndFrostPopsUp) {
  // 25 hours at 21.5 degrees and 50 % pass before the client connects: 26 rows logged
  // (at the start, then at every full hour), so the ring's oldest row is storage row 2.
  Start(&gh_device, [](dk_write_fn write, void* ctx) {
    gh_begin(write, ctx);
    for (long s = 0; s < 25L * 3600; ++s) gh_second(215, 50);
  });
  UntilControlList();
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  EXPECT_EQ(ReadSetting(session().settings, GH_HISTORY, ControlStyle, -1), 0);
  EXPECT_EQ(ReadSetting(session().settings, GH_VENT, ControlStyle, -1), 1);
  {
    ControlLockHold hold(controls());
    int32_t used = 0;
    const uint8_t *cells = nullptr, *labels = nullptr;
    ReadMatrixData(controls(), GH_HISTORY, &used, &cells, &labels);
    EXPECT_EQ(used, -2);
    const int16_t* c = reinterpret_cast<const int16_t*>(cells);
    EXPECT_EQ(c[5], 215);       // temperature, tenths of a degree
    EXPECT_EQ(c[24 + 5], 500);  // humidity, in the same tenths
    DateTime newest, oldest;
    std::memcpy(&newest, labels + 1 * 8, 8);
    std::memcpy(&oldest, labels + 2 * 8, 8);
    EXPECT_EQ(newest.hour, 7);
    EXPECT_EQ(newest.day, 2);
    EXPECT_EQ(oldest.hour, 8);
    EXPECT_EQ(oldest.day, 1);
  }
  EXPECT_EQ(ClientValue<DateTime>(GH_CLOCK).hour, 7);

  OnDevice([](dk_device*) {
    gh_second(15, 50);
    return 0;
  });
  EXPECT_EQ(NextEvent(), EvValuesUpdated);  // the temperature
  EXPECT_EQ(NextEvent(), EvValuesUpdated);  // the message text
  EXPECT_EQ(NextEvent(), EvAttributesUpdated);
  EXPECT_EQ(ClientText(GH_FROST), u"Frost! Inside 1.5 \u00b0C");
  uint32_t flags = CF_HIDDEN;
  ReadControlAttributes(controls(), GH_FROST, &flags, nullptr);
  EXPECT_EQ(flags & CF_HIDDEN, 0u);

  // Beyond the target's limits: refused and sent back as it was.
  int32_t too_hot = 400;
  ASSERT_EQ(WriteControlValue(controls(), GH_TARGET, &too_hot, 4), 0);
  ASSERT_EQ(SendChangedValues(session()), 0);
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(ClientValue<int32_t>(GH_TARGET), 215);
  EXPECT_TRUE(watch_.reports().empty());
}

}  // namespace
}  // namespace kit
