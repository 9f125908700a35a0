#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"

namespace {

int Parse(std::vector<const char*> arguments, CommandLine* line, std::string* error) {
  arguments.insert(arguments.begin(), "korvathene");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), line, error);
}

TEST(CommandLine, DefaultsWithoutArguments) {
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({}, &line, &error), 0);
  EXPECT_FALSE(line.demo);
  EXPECT_FALSE(line.headless);
  EXPECT_EQ(line.screen_width, 176);
  EXPECT_EQ(line.screen_height, 220);
  EXPECT_EQ(line.scale, 0);
  EXPECT_TRUE(line.devices.empty());
}

TEST(CommandLine, TakesEveryOptionInBothForms) {
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({"--demo",
                   "--device",
                   "A=tcp:h:1",
                   "--device=B=serial:/dev/ttyS0",
                   "--screen=240x320",
                   "--scale",
                   "3",
                   "--dpi=96",
                   "--settings",
                   "/tmp/s.db",
                   "--receive-dir=/tmp/in",
                   "--replace-files",
                   "--codepage",
                   "windows-1250",
                   "--locale",
                   "de_DE",
                   "--browser",
                   "firefox",
                   "--script",
                   "tour.txt",
                   "--screenshot",
                   "end.png"},
                  &line, &error),
            0)
      << error;
  EXPECT_TRUE(line.demo);
  ASSERT_EQ(line.devices.size(), 2u);
  EXPECT_EQ(line.devices[1].name, u"B");
  EXPECT_EQ(line.devices[1].link.path, "/dev/ttyS0");
  EXPECT_EQ(line.screen_width, 240);
  EXPECT_EQ(line.screen_height, 320);
  EXPECT_EQ(line.scale, 3);
  EXPECT_EQ(line.dpi, 96);
  EXPECT_EQ(line.settings_path, "/tmp/s.db");
  EXPECT_EQ(line.receive_dir, "/tmp/in");
  EXPECT_TRUE(line.replace_files);
  EXPECT_EQ(line.codepage, "windows-1250");
  EXPECT_EQ(line.locale, "de_DE");
  EXPECT_EQ(line.browser, "firefox");
  EXPECT_EQ(line.script, "tour.txt");
  EXPECT_TRUE(line.headless);  // a script runs headless
  EXPECT_EQ(line.screenshot, "end.png");
}

TEST(CommandLine, WebBesideAnyPresenterOrAsAService) {
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({"--headless", "--web", "[::]:8443", "--web-token-file", "/etc/t",
                   "--web-cert=c.pem", "--web-key", "k.pem"},
                  &line, &error),
            0)
      << error;
  EXPECT_TRUE(line.web);
  EXPECT_TRUE(line.headless);
  EXPECT_TRUE(line.script.empty());
  EXPECT_EQ(line.web_address, "::");
  EXPECT_EQ(line.web_port, 8443);
  EXPECT_EQ(line.web_token_file, "/etc/t");
  EXPECT_EQ(line.web_cert, "c.pem");
  EXPECT_EQ(line.web_key, "k.pem");
  ASSERT_EQ(Parse({"--web=8080"}, &line, &error), 0) << error;
  EXPECT_EQ(line.web_address, "127.0.0.1");
  EXPECT_FALSE(line.headless);
}

TEST(CommandLine, ErrorsAreOneLineWithStatusTwo) {
  struct Case {
    std::vector<const char*> arguments;
    const char* mentions;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"-d"}, "-d"},
      {{"extra"}, "extra"},
      {{"--demo=yes"}, "--demo"},
      {{"--screen"}, "--screen"},
      {{"--screen", "176"}, "176"},
      {{"--screen", "176x"}, "176x"},
      {{"--screen", "10x10"}, "10x10"},
      {{"--screen", "99999x220"}, "99999x220"},
      {{"--screen", "-176x220"}, "-176x220"},
      {{"--scale", "0"}, "--scale"},
      {{"--scale", "9"}, "--scale"},
      {{"--scale", "two"}, "two"},
      {{"--dpi", "71"}, "--dpi"},
      {{"--dpi", "481"}, "--dpi"},
      {{"--device", "nameless"}, "nameless"},
      {{"--device", "X=tcp:h:99999"}, "99999"},
      {{"--settings="}, "--settings"},
      {{"--receive-dir"}, "--receive-dir"},
      {{"--screenshot", "end.png"}, "--script"},
      {{"--headless"}, "--script"},
      {{"--web", "host.example:80"}, "--web"},
      {{"--web", "70000"}, "70000"},
      {{"--web-token-file", "t"}, "--web"},
      {{"--web", "8080", "--web-cert", "c.pem"}, "--web-key"},
      {{"-x"}, "-x"},
      {{"-h=1"}, "-h"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_EQ(Parse(c.arguments, &line, &error), kExitUsage) << c.arguments[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(CommandLine, HelpAndVersionAreNoError) {
  for (const char* help : {"--help", "-h"}) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({help}, &line, &error), 0) << help;
    EXPECT_TRUE(line.help);
  }
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({"--version"}, &line, &error), 0);
  EXPECT_TRUE(line.version);
  EXPECT_FALSE(line.help);
  ASSERT_EQ(Parse({"--headless", "--help"}, &line, &error), 0);  // help wins over the check
}

}  // namespace
