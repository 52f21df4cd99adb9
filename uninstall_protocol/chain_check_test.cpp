// The chains as an independent reader recomputes them from the files the
// C++ code wrote, and tampered copies that both readers refuse.

#include "uninstall_protocol/removal_fixture.h"

#include <functional>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::common::Json;

namespace {

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string joined(std::vector<std::string> const& lines)
{
    std::string out;
    for (auto const& line : lines)
        out += line + "\n";
    return out;
}

void replace_file(fs::path const& path, std::string const& bytes)
{
    fs::remove(path);
    write_private(path, bytes);
}

}

TEST(ChainCheck, IndependentReaderAgreesAndRefusesTamperedCopies)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(wait_for_worker_exit(started->pid, std::chrono::seconds(60)).has_value());
    ASSERT_EQ(f.check(f.paths.directory), "ok");

    auto const log = file_text(f.paths.lease);
    auto const lines = lines_of(log);
    ASSERT_GE(lines.size(), 8u);
    ASSERT_TRUE(decode_lease_log(log).has_value());

    // A line that follows `base` correctly but for the change made to it.
    auto chained_after = [&](std::string const& base, std::function<void(Lease&)> change) {
        auto previous = lease_from_json(parse_record_json(base).value()).value();
        Lease next = previous;
        change(next);
        next.transition_sequence = previous.transition_sequence + 1;
        next.previous_lease_sha256 = lease_digest(previous).value();
        return next;
    };

    struct Case {
        char const* name;
        std::function<void(fs::path const&)> tamper;
        std::function<std::string()> lease_bytes; // for the C++ decoder; empty: not a lease tamper
    };
    auto flipped = [&] {
        auto copy = lines;
        auto at = copy[1].find("\"plan_digest\":\"") + 15;
        copy[1][at] = copy[1][at] == 'a' ? 'b' : 'a';
        return joined(copy);
    };
    auto swapped = [&] {
        auto copy = lines;
        std::swap(copy[2], copy[3]);
        return joined(copy);
    };
    auto lower_stage = [&] {
        auto copy = lines;
        auto next = chained_after(copy.back(), [](Lease& l) {
            l.stage = LeaseStage::Running;
            l.terminal_identity.reset();
            l.terminal_sha256.reset();
            l.terminal_pending_identity.reset();
            l.cleanup_receipt_identity.reset();
        });
        copy.push_back(lease_line(next).value());
        return joined(copy);
    };
    auto extra_key = [&] {
        auto copy = lines;
        copy.back().insert(copy.back().size() - 1, ",\"extra\":1");
        return joined(copy);
    };
    auto missing_key = [&] {
        auto copy = lines;
        auto json = parse_record_json(copy.back()).value();
        json.erase("worker_sha256");
        copy.back() = quillmere::common::dump_json(json);
        return joined(copy);
    };
    auto write_lease = [](std::function<std::string()> bytes) {
        return [bytes](fs::path const& dir) { replace_file(dir / "lease.v3.json", bytes()); };
    };
    Case cases[] = {
        { "a flipped byte in a lease line", write_lease(flipped), flipped },
        { "two lease lines swapped", write_lease(swapped), swapped },
        { "a lower stage after a higher one", write_lease(lower_stage), lower_stage },
        { "an extra key in a lease line", write_lease(extra_key), extra_key },
        { "a missing key in a lease line", write_lease(missing_key), missing_key },
        { "a journal record changed",
          [&](fs::path const& dir) {
              auto lease = decode_lease_log(log).value();
              auto journal = dir / lease.journal_identity.path.filename();
              auto text = file_text(journal);
              auto at = text.find("\"postcondition\":\"absent\"");
              ASSERT_NE(at, std::string::npos);
              text.replace(at, 24, "\"postcondition\":\"gone!!\"");
              replace_file(journal, text);
          },
          {} },
        { "the request rewritten with a space after a colon",
          [&](fs::path const& dir) {
              auto text = file_text(dir / "request.v3.json");
              text.insert(text.find(':') + 1, " ");
              replace_file(dir / "request.v3.json", text);
          },
          {} },
    };

    auto untouched = f.home.path() / "untouched";
    fs::copy(f.paths.directory, untouched);
    EXPECT_EQ(f.check(untouched), "ok");

    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = f.home.path() / ("tampered-" + std::to_string(++n));
        fs::copy(f.paths.directory, copy);
        c.tamper(copy);
        auto verdict = f.check(copy);
        EXPECT_TRUE(verdict.starts_with("refused:")) << verdict;
        if (c.lease_bytes) {
            auto decoded = decode_lease_log(c.lease_bytes());
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), kContractError);
        }
    }

    // The spaced request parses to the same record, yet its bytes are not the
    // record's compact form, so it can no longer be bound to the lease.
    auto spaced = file_text(f.home.path() / "tampered-7" / "request.v3.json");
    auto request = request_from_json(parse_record_json(spaced).value());
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(*request == f.request);
    EXPECT_FALSE(serialized_identity(f.home.path() / "tampered-7" / "request.v3.json", request_to_json(*request).value())
                     .has_value());
}
