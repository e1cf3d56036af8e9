/*
 * Turns the addresses the server listens on into the URLs pupils can open. A wildcard listen
 * address, or an empty listen list, is replaced by the machine's non-loopback IPv4 addresses. Each
 * host becomes an http URL with the port, and duplicates are dropped.
 */
#include "server/app/NetworkAddresses.h"

#include <algorithm>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

std::string LocalHostName() {
#ifndef _WIN32
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
  // truncated.
  if (::gethostname(name, sizeof name - 1) == 0) return name;
#endif
  return "localhost";
}

std::vector<std::string> LocalAddresses() {
  std::vector<std::string> out;
#ifndef _WIN32
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only IPv4 addresses are listed; IPv6 and loopback interfaces are skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeifaddrs(list);
#endif
  return out;
}

bool IsWildcardAddress(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address == "[::]" || address == "*";
}

std::string AddressUrl(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

std::vector<std::string> PupilAddresses(int port, const std::vector<std::string>& listen,
                                        const std::vector<std::string>& machineAddresses) {
  std::vector<std::string> hosts;
  // Any single wildcard among several listen addresses switches the list to the machine's
  // addresses.
  const bool everywhere = listen.empty() || std::any_of(listen.begin(), listen.end(), IsWildcardAddress);
  if (everywhere) {
    hosts = machineAddresses;
    // Nothing else to show: at least the server's own machine reaches it.
    if (hosts.empty()) hosts.push_back("127.0.0.1");
  } else {
    hosts = listen;
  }
  std::vector<std::string> out;
  for (const auto& h : hosts) {
    std::string url = AddressUrl(h, port);
    // A repeated host, such as the same address listed twice, yields one URL, and the first order
    // is kept.
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
  }
  return out;
}
