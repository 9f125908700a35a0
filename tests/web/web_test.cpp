// The web presenter's pure parts: the address forms, who may use it (Host,
// Origin, token), the page's model of a screen, and the kept files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/present/web.h"
#include "platform/present/web_internal.h"
#include "platform/sys/kept_files.h"

namespace {

TEST(WebAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"192.168.1.5:65535", true, "192.168.1.5", 65535},
      {"localhost:9000", true, "127.0.0.1", 9000},
      {"[::1]:8080", true, "::1", 8080},
      {"[::]:8080", true, "::", 8080},
      {"::1:8080", false, "", 0},  // IPv6 needs its brackets
      {"65536", false, "", 0},
      {"host.example:80", false, "", 0},
      {"1.2.3.4:", false, "", 0},
      {"", false, "", 0},
      {"-1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address, error;
    int port = -1;
    EXPECT_EQ(ParseWebAddress(c.text, &address, &port, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_NE(error.find("--web"), std::string::npos) << c.text;
    }
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("::"));
  EXPECT_FALSE(IsLoopbackAddress("192.168.1.5"));
}

TEST(WebGuard, HostMustNameThisServer) {
  web::ServerInfo info;
  info.port = 8080;
  struct Case {
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LOCALHOST:8080", true},
      {"192.168.1.5:8080", true},
      {"[::1]:8080", true},
      {"[fe80::1]:8080", true},
      {"127.0.0.1:8081", false},
      {"127.0.0.1", false},
      {"evil.example:8080", false},
      {"127.0.0.1.nip.io:8080", false},
      {"", false},
      {"[::1:8080", false},
      {"localhost:80x", false},
      {"local host:8080", false},
  };
  for (const Case& c : cases) EXPECT_EQ(web::HostAllowed(c.host, info), c.ok) << c.host;
  web::ServerInfo tls;
  tls.port = 443;
  tls.tls = true;
  EXPECT_TRUE(web::HostAllowed("127.0.0.1", tls));  // the default port of HTTPS
  EXPECT_TRUE(web::OriginAllowed("https://127.0.0.1", "127.0.0.1", tls));
  EXPECT_FALSE(web::OriginAllowed("http://127.0.0.1", "127.0.0.1", tls));
  EXPECT_TRUE(web::OriginAllowed("http://LocalHost:8080", "localhost:8080", info));
  EXPECT_FALSE(web::OriginAllowed("http://evil.example", "127.0.0.1:8080", info));
  EXPECT_FALSE(web::OriginAllowed("", "127.0.0.1:8080", info));
  EXPECT_FALSE(web::OriginAllowed("null", "127.0.0.1:8080", info));
}

TEST(WebGuard, TokenInTheQueryOrTheCookie) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  web::Request r;
  r.target = "/?token=" + token;
  EXPECT_TRUE(web::TokenGiven(r, token));
  r.target = "/app.js?x=1&token=" + token;
  EXPECT_TRUE(web::TokenGiven(r, token));
  r.target = "/?token=" + token.substr(1);
  EXPECT_FALSE(web::TokenGiven(r, token));
  r.target = "/?mytoken=" + token;
  EXPECT_FALSE(web::TokenGiven(r, token));
  r.target = "/ws";
  EXPECT_FALSE(web::TokenGiven(r, token));
  r.cookie = "other=1; kvt_token=" + token;
  EXPECT_TRUE(web::TokenGiven(r, token));
  r.cookie = "kvt_token=";
  EXPECT_FALSE(web::TokenGiven(r, token));

  const std::string made = web::MakeToken();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(made, web::MakeToken());
}

TEST(WebGuard, TokenFile) {
  const std::string path = testing::TempDir() + "/web.token";
  auto read = [&](const std::string& content, std::string* token) {
    std::ofstream(path) << content;
    std::string error;
    return web::ReadTokenFile(path, token, &error);
  };
  std::string token;
  EXPECT_TRUE(read("abcdefghijklmnop-._~\n", &token));
  EXPECT_EQ(token, "abcdefghijklmnop-._~");
  EXPECT_FALSE(read("short\n", &token));
  EXPECT_FALSE(read("with a space in it\n", &token));
  EXPECT_FALSE(read("", &token));
  std::remove(path.c_str());
  std::string error;
  EXPECT_FALSE(web::ReadTokenFile(path, &token, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

TEST(WebGuard, QrCodeOfTheAddress) {
  const std::string qr = web::QrCodeText("http://192.168.1.5:8080/?token=0123456789abcdef");
  ASSERT_FALSE(qr.empty());
  // Square modules in half blocks: as many characters a line, every line.
  size_t lines = 0, width = std::string::npos;
  for (size_t start = 0; start < qr.size();) {
    const size_t end = qr.find('\n', start);
    const std::string line = qr.substr(start, end - start);
    size_t chars = 0;
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    if (width == std::string::npos) width = chars;
    EXPECT_EQ(chars, width);
    ++lines;
    start = end + 1;
  }
  EXPECT_GE(width, 21u + 4u);
  EXPECT_EQ(lines, (width + 1) / 2);
}

// What the page is told of a screen: a masked field's text never.
TEST(WebModel, ScreenWithoutRowsAndNoClearPasswords) {
  web::Snapshot snap;
  snap.state.window = 7;
  snap.state.caption = u"Lock \"A\"";
  ItemState edit;
  edit.id = 1012;
  edit.kind = ItemKind::kEdit;
  edit.masked = true;
  edit.digits_only = true;
  edit.text = u"****";  // the screen state's form of what was typed
  ItemState list;
  list.id = 1002;
  list.kind = ItemKind::kListView;
  list.row_count = 3;
  list.columns = {150, 14};
  list.headers = {u"", u""};
  snap.state.items = {edit, list};
  snap.lists[1002].selected = 2;
  snap.lists[1002].rows[0] = {4, false, {u" Pump", u"1"}};
  MessageBoxInfo box;
  box.text = u"line one\nline two";
  box.flags = MB_OKCANCEL | MB_ICONSTOP;
  snap.state.message_boxes = {box};
  const std::string json = web::ScreenJson(snap, {{3, "/tmp/a.csv", "a.csv"}});
  EXPECT_NE(json.find("\"caption\":\"Lock \\\"A\\\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"text\":\"****\",\"masked\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"rows\":3"), std::string::npos) << json;
  EXPECT_NE(json.find("\"selected\":2"), std::string::npos) << json;
  EXPECT_EQ(json.find("Pump"), std::string::npos) << json;  // rows travel on their own
  EXPECT_NE(json.find("\"text\":\"line one\\nline two\",\"icon\":\"stop\",\"cancel\":true"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"number\":3,\"name\":\"a.csv\"}"), std::string::npos) << json;
  EXPECT_EQ(json.find("/tmp"), std::string::npos) << json;  // the name, never the path
  EXPECT_EQ(web::RowJson(0, snap.lists[1002].rows[0]), "[0,4,false,null,\" Pump\",\"1\"]");
  // A row the device coloured: its background and the text colour on it.
  web::ListRow red = snap.lists[1002].rows[0];
  red.color = 0xFF0000;
  EXPECT_EQ(web::RowJson(0, red), "[0,4,false,[\"#FF0000\",\"#FFFFFF\"],\" Pump\",\"1\"]");
}

TEST(KeptFiles, NewestLastOnePerPathAtMostTheLimit) {
  NoteKeptFile("/r/a.txt");
  NoteKeptFile("/r/b.txt");
  NoteKeptFile("/r/a.txt");
  std::vector<KeptFile> files = KeptFiles();
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.back().name, "a.txt");
  EXPECT_EQ(files[files.size() - 2].name, "b.txt");
  EXPECT_GT(files.back().number, files[files.size() - 2].number);
  const uint64_t version = KeptFilesVersion();
  for (size_t i = 0; i < kMaxKeptFiles + 5; ++i) NoteKeptFile("/r/f" + std::to_string(i));
  EXPECT_GT(KeptFilesVersion(), version);
  files = KeptFiles();
  EXPECT_EQ(files.size(), kMaxKeptFiles);
  EXPECT_EQ(files.back().path, "/r/f" + std::to_string(kMaxKeptFiles + 4));
}

}  // namespace
