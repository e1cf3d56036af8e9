#pragma once
#include <memory>
#include <string>
// The browser client's endpoints: class, pupil and test lists, the password
// check, the personal test, and saving and submitting answers.
#include <string>
#include <utility>
#include <vector>

#include "server/ServerContext.h"

void getGroups(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getUsers(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getUserInfo(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getTests(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

// The same three lists when they are remembered, answered on the listener's
// I/O thread (see Router::addQuickEndpoint): a wave of logins never waits
// behind saves for a worker. False when the list must be read first.
bool rememberedGroups(ServerContext& ctx, const HttpRequest& request, HttpReply& reply,
                      std::shared_ptr<const std::string>& body);
bool rememberedUsers(ServerContext& ctx, const HttpRequest& request, HttpReply& reply,
                     std::shared_ptr<const std::string>& body);
bool rememberedTests(ServerContext& ctx, const HttpRequest& request, HttpReply& reply,
                     std::shared_ptr<const std::string>& body);
void checkAuth(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getResult(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

