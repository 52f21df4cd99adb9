#pragma once
// The command handler as the window builds it, without a window: events are
// dropped, main-thread work runs inline, and `call` makes one invoke and
// waits for its single answer. Shared by the handler tests.

#include "common/json_text.h"
#include "app/command_handler.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "platform/testing/inline_shell.h"
#include "platform/testing/recording_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::app::testing {

// What a device change answers while a removal holds the lease.
inline constexpr char kRemovalRunning[] =
    "Removal is still running. Wait for its saved report before starting another device change.";

// An answer's failure text, or "(answered) …" when it did not fail.
inline std::string failure_text(platform::InvokeResult const& result)
{
    if (result)
        return "(answered) " + result->dump();
    return result.error().is_string() ? result.error().get<std::string>() : result.error().dump();
}

// A history command's answer to each of `payloads` (`answer_to` serves the
// payload as the daemon's text and calls the command), its list `list` read
// row by row as it is written, is the answer the whole reader gives: each
// payload is served again with the list's key written with an escape, which
// only the whole reader takes, for the same answer or failure; a payload
// that is no JSON fails with the reader's words for where it stops, kept
// for the diagnostics beside the owner's sentence (a command that answers
// one text answers the owner's sentence alone, or with
// `TextFailure::ToolCallText` the tool call's own text).
enum class TextFailure { OwnerSentence, ToolCallText };

template<typename AnswerTo>
void expect_rows_read_as_whole(AnswerTo answer_to, std::string const& tool, std::string const& list,
                               std::vector<std::string> const& payloads,
                               TextFailure text_failure = TextFailure::OwnerSentence)
{
    std::string const unreadable = "This request returned an unreadable response.";
    for (auto const& payload : payloads) {
        platform::InvokeResult by_rows = answer_to(payload);
        if (auto read = common::parse_json_with_reason(payload); !read) {
            ASSERT_FALSE(by_rows) << payload;
            auto const& error = by_rows.error();
            if (error.is_string()) {
                EXPECT_EQ(error, text_failure == TextFailure::ToolCallText ? "parse " + tool + " result: " + read.error()
                                                                             : unreadable)
                    << payload;
            } else {
                EXPECT_EQ(error.value("legacy_message", ""), "parse " + tool + " result: " + read.error()) << payload;
                EXPECT_EQ(error.value("typed_message", ""), unreadable) << payload;
            }
            continue;
        }
        auto escaped = payload;
        if (auto at = escaped.find('"' + list + '"'); at != std::string::npos) {
            char last[8];
            std::snprintf(last, sizeof last, "\\u%04x", static_cast<unsigned>(list.back()));
            escaped.replace(at, list.size() + 2, '"' + list.substr(0, list.size() - 1) + last + '"');
        }
        platform::InvokeResult whole = answer_to(escaped);
        ASSERT_EQ(by_rows.has_value(), whole.has_value()) << payload;
        if (whole)
            EXPECT_EQ(by_rows->dump(), whole->dump()) << payload;
        else
            EXPECT_EQ(by_rows.error().dump(), whole.error().dump()) << payload;
    }
}

struct HandlerHarness {
    // Background work the handler starts may reach these after the test.
    platform::testing::NoEvents& events = platform::testing::process_no_events();
    platform::testing::InlineMainThread& main_thread = platform::testing::process_inline_main_thread();
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    std::string opener = "/bin/true";
    platform::Facilities* dialogs = nullptr;
    // Received files go to programs that do nothing, unless a test records.
    platform::FileHandoff files { "/bin/true", "/bin/true" };
    platform::SavePanel* save_panel = nullptr;
    // Copies are kept here for the test to read.
    platform::testing::RecordingClipboard clipboard;
    std::function<void(int)> exit_application;
    std::unique_ptr<platform::InvokeHandler> handler;
    // How many answers have come back, counted as each one arrives: a test
    // can tell what happened before or after a given answer.
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);

    HandlerHarness() { rebuild(); }

    // Builds the handler again, e.g. after `opener` changed.
    void rebuild()
    {
        handler = make_command_handler(CommandHandlerInputs {
            .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops,
            .opener = opener, .dialogs = dialogs, .files = files,
            .save_panel = save_panel, .clipboard = &clipboard, .exit_application = exit_application });
    }

    platform::InvokeResult call(std::string const& name, common::Json args,
                                std::chrono::seconds limit = std::chrono::seconds(60))
    {
        auto promise = std::make_shared<std::promise<platform::InvokeResult>>();
        auto future = promise->get_future();
        bool handled = handler->invoke(name, std::move(args), [promise, answers = answers](platform::InvokeResult result) {
            ++*answers;
            promise->set_value(std::move(result));
        });
        EXPECT_TRUE(handled) << name;
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << name << " gave no answer within " << limit.count() << " s";
            return std::unexpected(common::Json("no answer"));
        }
        auto result = future.get();
        // A long list answers with its text prewritten; a test reads the
        // value the page parses from it.
        if (result)
            if (auto text = common::prewritten_json_text(*result)) {
                auto parsed = common::parse_json(*text);
                EXPECT_TRUE(parsed) << name << " wrote an answer that is not JSON";
                *result = parsed ? std::move(*parsed) : common::Json();
            }
        return result;
    }
};

}
