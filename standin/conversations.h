#pragma once
// The stand-in's conversation listing. Each orvik's data folder may hold a
// seed file "conversations.json":
//   { "conversations": [ <record>, ... ], "direct": <record> or null,
//     "source": "live" or "cold/stopped" (default) }
// `orvik conversations --json` lists every orvik of the registry from its
// seed (records without "identity" get the orvik's id), with one `sources`
// entry per orvik; GET /api/v1/conversation/summaries answers the serving
// orvik's part as {"data":{"conversations":[...],"direct":...}}.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::standin {

// `args` from "conversations" on; answers the exit code.
int run_orvik_conversations(std::vector<std::string> const& args);

// True when the route is the summaries route and its answer was written.
bool conversation_route(int fd, std::filesystem::path const& data_dir, std::string_view method,
                        std::string_view path);

}
