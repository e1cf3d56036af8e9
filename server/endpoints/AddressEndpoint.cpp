/*
 * Works out the addresses pupils open in their browsers and serves them as JSON with the port. A
 * configured address wins; otherwise the machine's name is resolved to its IPv4 addresses, each
 * turned into a URL once, skipping loopback and unspecified ones; if none remain the bare machine
 * name is used.
 */
#include "server/endpoints/AddressEndpoint.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "core/Text.h"

std::string PupilAddressUrl(const std::string& host, int port) {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + (port == 80 ? std::string() : ":" + std::to_string(port)) + "/";
}

std::vector<std::string> PupilAddresses(const ServerContext& ctx) {
  const int port = ctx.settings.port;
  std::string configured = lumora::Trim(ctx.settings.value("network/pupil_address"));
  if (!configured.empty()) {
    // A setting without a scheme gets the port added; one with a scheme is kept as written, only
    // given a trailing slash, and no port is added.
    if (configured.find("://") == std::string::npos) return {PupilAddressUrl(configured, port)};
    if (configured.back() != '/') configured += '/';
    return {configured};
  }
  std::vector<std::string> out;
  std::string host;
  try {
    host = boost::asio::ip::host_name();
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    for (const auto& entry : resolver.resolve(boost::asio::ip::tcp::v4(), host, "")) {
      const boost::asio::ip::address a = entry.endpoint().address();
      // Loopback addresses are unreachable from pupils' machines and unspecified ones name no
      // machine.
      if (a.is_loopback() || a.is_unspecified()) continue;
      const std::string url = PupilAddressUrl(a.to_string(), port);
      // Several resolver entries can carry one address; each URL is kept once, in resolver order.
      if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
    }
  } catch (const std::exception&) {
    // A machine without a resolvable name still has the name itself.
  }
  // An empty host here means host_name itself threw, and the reply then lists no address.
  if (out.empty() && !host.empty()) out.push_back(PupilAddressUrl(host, port));
  return out;
}

void getAddresses(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  const nlohmann::json answer = {{"port", ctx.settings.port}, {"addresses", PupilAddresses(ctx)}};
  reply.setText(answer.dump(), "application/json; charset=utf-8");
}
