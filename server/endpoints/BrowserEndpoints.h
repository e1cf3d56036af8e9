#pragma once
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
void checkAuth(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
void getResult(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

