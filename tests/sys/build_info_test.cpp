#include <gtest/gtest.h>

#include <regex>

#include "platform/sys/build_info.h"

TEST(BuildInfo, DateAndTimeInAboutBoxForm) {
  EXPECT_TRUE(std::regex_match(BuildDateTime(),
                               std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << BuildDateTime();
}
