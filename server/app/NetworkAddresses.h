#pragma once
// The addresses pupils type into their browsers: the machine's network
// addresses, or the ones the server was told to listen on, with the port.
#include <string>
#include <vector>

// Host name of the machine, and its IPv4 network addresses except loopback.
std::string LocalHostName();
std::vector<std::string> LocalAddresses();

// True for an address that stands for every interface ("0.0.0.0", "::",
// "*").
bool IsWildcardAddress(const std::string& address);

// "http://ADDRESS:PORT/" for every address pupils can reach the server on:
// the listen addresses, or when the server listens on every interface
// (listen empty or a wildcard in it) the machine's network addresses, the
// loopback address only when it has none. IPv6 addresses go in brackets.
std::vector<std::string> PupilAddresses(int port, const std::vector<std::string>& listen,
                                        const std::vector<std::string>& machineAddresses = LocalAddresses());

// "http://HOST:PORT/".
std::string AddressUrl(const std::string& host, int port);
