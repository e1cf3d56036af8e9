#pragma once
// The file endpoints of the administrator program: uploads into temporary/,
// installation of uploaded bases and tests, downloads of installed bases
// and of tests. Every file name from a request stays inside its folder:
// "\" is a folder separator, and empty names, "..", absolute paths and drive
// letters are refused with "ERROR".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/ServerContext.h"

void cmdCreateDir(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void cmdUploadFile(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void cmdInstallBase(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void cmdInstallTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void cmdGetBase(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void cmdGetTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

// Stores the first part of a multipart body in target, byte for byte: from
// the first blank line after the first boundary to the CR LF "--" before the
// next boundary line. False, and target untouched, when the part is not
// closed.
bool saveUploadedPart(std::string_view body, const std::string& target, std::string_view boundary);

// folder + name as a path when name is a safe relative name; empty
// otherwise.
std::string RequestFilePath(const std::string& folder, std::string_view name);

