// Parsing scripts and conditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/present/headless.h"

namespace {

TEST(ScriptParse, EveryCommand) {
  const char* text =
      "# a tour\n"
      "key action\n"
      "  key 7   # fast key\n"
      "key star\n"
      "key hash\n"
      "type Hello world\n"
      "type \"  padded # not a comment \"\n"
      "wait 250\n"
      "until dialog 111\n"
      "until caption \"Devices in range\" within 800\n"
      "until rows 3\n"
      "until row 2 \"a \\\"quoted\\\" # text\"\n"
      "until message \"Connection\" within 10\n"
      "answer ok\n"
      "answer cancel\n"
      "screenshot /tmp/x.png\n"
      "dump out.json\n"
      "\n";
  std::vector<ScriptCommand> cmds;
  std::string error;
  ASSERT_TRUE(ParseScript(text, cmds, error)) << error;
  ASSERT_EQ(cmds.size(), 16u);
  EXPECT_EQ(cmds[0].kind, ScriptCommand::kKey);
  EXPECT_EQ(cmds[0].number, kKeyAction);
  EXPECT_EQ(cmds[0].line, 2);
  EXPECT_EQ(cmds[1].number, kKey0 + 7);
  EXPECT_EQ(cmds[1].source, "key 7");
  EXPECT_EQ(cmds[2].number, kKeyStar);
  EXPECT_EQ(cmds[3].number, kKeyHash);
  EXPECT_EQ(cmds[4].text, u"Hello world");
  EXPECT_EQ(cmds[5].text, u"  padded # not a comment ");
  EXPECT_EQ(cmds[6].kind, ScriptCommand::kWait);
  EXPECT_EQ(cmds[6].number, 250);
  EXPECT_EQ(cmds[7].condition.kind, ScreenCondition::kDialog);
  EXPECT_EQ(cmds[7].condition.number, 111);
  EXPECT_EQ(cmds[7].number, kHeadlessDefaultWithinMs);
  EXPECT_EQ(cmds[8].condition.kind, ScreenCondition::kCaption);
  EXPECT_EQ(cmds[8].condition.text, u"Devices in range");
  EXPECT_EQ(cmds[8].number, 800);
  EXPECT_EQ(cmds[9].condition.kind, ScreenCondition::kRows);
  EXPECT_EQ(cmds[9].condition.number, 3);
  EXPECT_EQ(cmds[10].condition.kind, ScreenCondition::kRow);
  EXPECT_EQ(cmds[10].condition.number, 2);
  EXPECT_EQ(cmds[10].condition.text, u"a \"quoted\" # text");
  EXPECT_EQ(cmds[11].condition.kind, ScreenCondition::kMessage);
  EXPECT_EQ(cmds[11].number, 10);
  EXPECT_EQ(cmds[12].number, IDOK);
  EXPECT_EQ(cmds[13].number, IDCANCEL);
  EXPECT_EQ(cmds[14].kind, ScriptCommand::kScreenshot);
  EXPECT_EQ(cmds[14].path, "/tmp/x.png");
  EXPECT_EQ(cmds[15].kind, ScriptCommand::kDump);
  EXPECT_EQ(cmds[15].path, "out.json");
}

TEST(ScriptParse, MalformedLineIsNamed) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"key action\nkey enter\n", "2: key enter: unknown key 'enter'"},
      {"\n\nwait soon\n", "3: wait soon: milliseconds expected"},
      {"wait -5", "1: wait -5: milliseconds expected"},
      {"until dialog\n", "1: until dialog: malformed condition 'dialog'"},
      {"until caption Korvathene\n",
       "1: until caption Korvathene: malformed condition 'caption Korvathene'"},
      {"until rows 3 within\n", "1: until rows 3 within: malformed condition 'rows 3 within'"},
      {"until rows 3 within x\n", "1: until rows 3 within x: milliseconds expected after 'within'"},
      {"until colour red\n", "1: until colour red: unknown condition 'colour'"},
      {"answer yes\n", "1: answer yes: ok or cancel expected"},
      {"screenshot   # nothing\n", "1: screenshot: file name expected"},
      {"press action\n", "1: press action: unknown command"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptCommand> cmds;
    std::string error;
    EXPECT_FALSE(ParseScript(c.script, cmds, error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

TEST(ScriptParse, KeyNames) {
  EXPECT_EQ(KeyCodeFromName("soft1"), kKeySoft1);
  EXPECT_EQ(KeyCodeFromName("soft2"), kKeySoft2);
  EXPECT_EQ(KeyCodeFromName("back"), kKeyBack);
  EXPECT_EQ(KeyCodeFromName("0"), kKey0);
  EXPECT_EQ(KeyCodeFromName("9"), kKey0 + 9);
  EXPECT_EQ(KeyCodeFromName("10"), -1);
  EXPECT_EQ(KeyCodeFromName("Action"), -1);
  EXPECT_EQ(KeyCodeFromName(""), -1);
}

}  // namespace
