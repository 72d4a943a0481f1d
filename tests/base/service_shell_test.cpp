#include "base/error_text.h"
#include "base/service_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandWords, OneLeadingMarkIsDroppedAndCaseIgnored) {
  struct row {
    const char* arg;
    command_word want;
  } rows[] = {
      {"install", command_word::install},       {"INSTALL", command_word::install},
      {"/install", command_word::install},      {"-Install", command_word::install},
      {"+install", command_word::install},      {"\\install", command_word::install},
      {"remove", command_word::remove},         {"Uninstall", command_word::remove},
      {"register", command_word::com_register}, {"/UNREGISTER", command_word::com_unregister},
      {"+DEBUG", command_word::console},        {"desktop", command_word::console},
      {"--install", command_word::none},        {"//debug", command_word::none},
      {"installx", command_word::none},         {"instal", command_word::none},
      {"", command_word::none},                 {"-", command_word::none},
      {"*debug", command_word::none},           {" debug", command_word::none},
  };
  for (const row& r : rows) EXPECT_EQ(match_command_word(r.arg), r.want) << '"' << r.arg << '"';
  // A program without class entries has no "register" words: they are skipped like any other.
  EXPECT_EQ(match_command_word("register", false), command_word::none);
  EXPECT_EQ(match_command_word("-unregister", false), command_word::none);
  EXPECT_EQ(match_command_word("debug", false), command_word::console);
}

TEST(CommandWords, FirstMatchWinsAndUnknownWordsAreSkipped) {
  auto first = [](std::vector<std::string> args, bool com_words = true) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    return find_command_word(static_cast<int>(v.size()), v.data(), com_words);
  };
  EXPECT_EQ(first({"/opt/kx/kxservice", "nonsense", "install", "remove"}), command_word::install);
  EXPECT_EQ(first({"/opt/kx/kxservice", "-remove", "/debug"}), command_word::remove);
  EXPECT_EQ(first({"/opt/kx/kxservice"}), command_word::none);
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "extra", "debug"}, false), command_word::console);
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "debug", "install"}, false), command_word::console);
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "register", "--install"}, false), command_word::none);
}

TEST(ErrorText, MessageWithHexCodeOrEmpty) {
  EXPECT_EQ(win32_error_text(5), "Access is denied. (0x5)");
  EXPECT_TRUE(win32_error_text(1060).ends_with(". (0x424)")) << win32_error_text(1060);
  EXPECT_TRUE(win32_error_text(1073).ends_with(" (0x431)")) << win32_error_text(1073);
  EXPECT_EQ(win32_error_text(0xFFFF1234u), "");
}

TEST(ReportPort, OnlyDigitsFromOneTo65535) {
  struct row {
    const char* text;  // null: no "port" value
    uint16_t want;
  } rows[] = {
      {"13790", 13790}, {"0", 13789},      {"70000", 13789}, {"13790x", 13789}, {"", 13789},
      {"-5", 13789},    {"65535", 65535},  {"65536", 13789}, {"1", 1},          {"00013790", 13790},
      {" 13790", 13789}, {"99999999999999999999", 13789},    {nullptr, 13789},
  };
  for (const row& r : rows) {
    xml_ptr root(xml_new());
    xml_obj* link = xml_add_new_child(root.get(), "reportingsrv");
    if (r.text) xml_add_value(link, "port", r.text);
    EXPECT_EQ(report_port_from_config(root.get(), 13789), r.want) << (r.text ? r.text : "(none)");
  }
  EXPECT_EQ(report_port_from_config(nullptr, 13789), 13789);
  // Only the element of that exact name counts.
  xml_ptr root(xml_new());
  xml_add_value(xml_add_new_child(root.get(), "ReportingSrv"), "port", "13790");
  EXPECT_EQ(report_port_from_config(root.get(), 13789), 13789);
}
