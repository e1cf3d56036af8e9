// The addresses the server offers for pupils' password slips.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/endpoints/AddressEndpoint.h"

// Port 80 is left out of the URL, and an IPv6 literal is put in brackets so its colons are not
// read as the port separator.
TEST(AddressEndpointTest, UrlsNameThePortUnlessItIs80) {
  EXPECT_EQ(PupilAddressUrl("192.168.1.5", 8080), "http://192.168.1.5:8080/");
  EXPECT_EQ(PupilAddressUrl("192.168.1.5", 80), "http://192.168.1.5/");
  EXPECT_EQ(PupilAddressUrl("fe80::1", 8080), "http://[fe80::1]:8080/");
}

TEST(AddressEndpointTest, TheSettingComesFirstElseTheMachinesAddresses) {
  ServerContext ctx;
  ctx.settings.port = 18600;
  const struct {
    const char* setting;
    std::vector<std::string> expected;
  } cases[] = {{"school-server", {"http://school-server:18600/"}},
               {" http://testing.school.local ", {"http://testing.school.local/"}},
               {"https://t.example/exam/", {"https://t.example/exam/"}}};
  // A bare host name gets http and the configured port; surrounding spaces are trimmed; a value
  // with its own scheme keeps that scheme and gets no port, only a trailing slash when it has
  // none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ctx.settings.ini["network/pupil_address"] = c.setting;
    EXPECT_EQ(PupilAddresses(ctx), c.expected);
  }
  // With the setting gone, the machine's own addresses are offered: each uses http and port 18600,
  // and no 127.* loopback address appears.
  ctx.settings.ini.erase("network/pupil_address");
  const std::vector<std::string> machine = PupilAddresses(ctx);
  ASSERT_FALSE(machine.empty());  // at least the machine's name
  for (const std::string& a : machine) {
    EXPECT_EQ(a.rfind("http://", 0), 0u) << a;
    EXPECT_NE(a.find(":18600/"), std::string::npos) << a;
    EXPECT_EQ(a.find("127."), std::string::npos) << a;
  }

  // The endpoint's JSON must carry the same port and the same list, in the same order.
  HttpRequest request;
  HttpReply reply;
  getAddresses(ctx, request, reply);
  const nlohmann::json answer = nlohmann::json::parse(reply.text.value_or(""), nullptr, false);
  ASSERT_TRUE(answer.is_object()) << reply.text.value_or("");
  EXPECT_EQ(answer.value("port", 0), 18600);
  EXPECT_EQ(answer["addresses"].get<std::vector<std::string>>(), machine);
}
