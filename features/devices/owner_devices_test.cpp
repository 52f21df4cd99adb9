/*
 * Checks the phone-list helpers against hand-built JSON answers and registry records, with no
 * daemon and no registry file involved. The small builders below make one first-use record, one
 * phone row and one list answer; the tests alter a single part of these and look at what the
 * helper does with it. Many helpers change their answer in place, so several tests run a second
 * call on the result of the first, and the order of the calls within a test matters. Some
 * expectations compare dumped text, because the order of keys is part of what is checked.
 */
#include "features/devices/home_first_use.h"
#include "features/devices/owner_device_jobs.h"
#include "features/devices/owner_device_surface.h"
#include "features/devices/pairing_authority.h"

#include <gtest/gtest.h>

namespace quillmere::features::devices {
namespace {

// Builds a complete record of eight fields. `reason_key` renames just the reason field, which
// gives a record of the right size that lacks one required key. The order of the assignments
// counts too: the array test further down takes the values out in this order and reads them back
// by position.
Json record_json(std::string_view reason_key = "reason")
{
    Json record = Json::object();
    record["schema"] = "quillmere.home_first_use.v1";
    record["transport_mode"] = "home";
    record["same_home"] = "same";
    record["target_authorization"] = "preparing";
    record[std::string(reason_key)] = "home_pairing_pending";
    record["history_address"] = "absent";
    record["history_contact_id"] = nullptr;
    record["next_action"] = "wait";
    return record;
}

// The counts 99 and 98 can't be true of the few rows used here, so a test can tell a recount
// (small numbers) from counts left untouched.
Json list(Json rows) { return Json { { "data", Json { { "devices", std::move(rows) }, { "active_count", 99 }, { "revoked_count", 98 } } } }; }

// `last_seen` is plain Json so that a test can pass zero, a negative number, a fraction or an
// oversized integer. The extras are written last and would replace a base field of the same name.
Json row(std::string id, std::string status, Json last_seen, Json extra = Json::object())
{
    Json out { { "id", std::move(id) }, { "status", std::move(status) }, { "last_seen_at", std::move(last_seen) } };
    for (auto const& [key, value] : extra.items())
        out[key] = value;
    return out;
}

// A record is taken whole or not at all: an unknown extra field is dropped and the rest accepted,
// while a missing key, a value of the wrong type or a schema differing only in letter case rejects
// the record.
TEST(HomeFirstUse, AnnotateTakesOnlyWholeRecordsOfTheOneSchema)
{
    Json extra_field = record_json();
    extra_field["diagnostic_version"] = 3;
    Json other_schema = record_json();
    other_schema["schema"] = "Quillmere.home_first_use.v1";
    Json wrong_type = record_json();
    wrong_type["same_home"] = 1;
    struct Case {
        char const* name;
        Json record;
        bool taken;
    } const cases[] = {
        { "whole", record_json(), true },
        { "extra field", extra_field, true },
        { "reason missing as a key", record_json("why"), false },
        { "schema in other letter case", other_schema, false },
        { "wrong type", wrong_type, false },
    };
    for (auto const& c : cases) {
        Json answer = list(Json::array({ row("p1", "active", 5, { { "home_first_use", c.record } }) }));
        // The spaces around the id are deliberate: the entry must appear under the trimmed key
        // "a".
        annotate_home_first_use_by_orvik(answer, " a ");
        auto const& map = answer["data"]["devices"][0]["home_first_use_by_orvik"];
        // The map must be there even when the record is rejected; it is then an empty object, not
        // a missing key.
        ASSERT_TRUE(map.is_object()) << c.name;
        EXPECT_EQ(map.contains("a"), c.taken) << c.name;
        if (c.taken) {
            EXPECT_FALSE(map["a"].contains("diagnostic_version")) << c.name;
            // For the extra-field case, nine fields go in and the eight known ones come out.
            EXPECT_EQ(map["a"].size(), 8u) << c.name;
        }
        // The row's own record stays as the daemon sent it.
        EXPECT_EQ(answer["data"]["devices"][0]["home_first_use"], c.record) << c.name;
    }
}

// The id of the orvik and the id of the row have different effects when absent: without the first
// a row still gets an empty map, without the second the row gets no map at all. Annotating again
// under the same orvik id must not add a second entry.
TEST(HomeFirstUse, AnnotateWithoutIdGivesEmptyMapsAndTwiceKeepsOneEntry)
{
    Json answer = list(Json::array({ row("p1", "active", 5, { { "home_first_use", record_json() } }),
                                     Json { { "name", "no id" } } }));
    annotate_home_first_use_by_orvik(answer, std::nullopt);
    EXPECT_EQ(answer["data"]["devices"][0]["home_first_use_by_orvik"], Json::object());
    EXPECT_FALSE(answer["data"]["devices"][1].contains("home_first_use_by_orvik"));
    annotate_home_first_use_by_orvik(answer, "a");
    annotate_home_first_use_by_orvik(answer, "a");
    EXPECT_EQ(answer["data"]["devices"][0]["home_first_use_by_orvik"].size(), 1u);
    // The array form reads in declared order.
    Json array = Json::array();
    // A named copy is needed here, since the loop's `items()` refers to the object it walks and a
    // temporary would be gone before the first step.
    Json const whole = record_json();
    for (auto const& [key, value] : whole.items())
        array.push_back(value);
    auto read = HomeFirstUseWire::from_json(array);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to_json(), record_json());
}

// The union favours what is already there: "a" is 1 on one side and 2 on the other and stays 1,
// while "b" is new and goes after it. The fold uses the same map but is narrower than the merge,
// touching neither the set of rows nor their other fields.
TEST(HomeFirstUse, UnionKeepsTheExistingValueAndAddsNewKeysInOrder)
{
    Json existing { { "home_first_use_by_orvik", Json { { "a", 1 } } } };
    Json incoming { { "home_first_use_by_orvik", Json { { "a", 2 }, { "b", 3 } } } };
    auto joined = home_first_use_by_orvik_union(existing, incoming);
    ASSERT_TRUE(joined);
    EXPECT_EQ(common::dump_json(*joined), R"({"a":1,"b":3})");
    // With no map on one side and a number in its place on the other, there is nothing to join,
    // and the result is empty instead of an empty object.
    EXPECT_FALSE(home_first_use_by_orvik_union(Json::object(), Json { { "home_first_use_by_orvik", 4 } }));

    Json merged = list(Json::array({ row("p1", "active", 5, { { "home_first_use_by_orvik", Json { { "a", 1 } } } }) }));
    Json before = merged;
    fold_home_first_use_by_orvik(merged, { list(Json::array({ row("p9", "active", 5, { { "home_first_use_by_orvik", Json { { "c", 1 } } } }) })) });
    EXPECT_EQ(merged, before) << "fold never adds rows";
    // This side row is revoked and seen later, so it would win a merge. In a fold only its map
    // entry "c" may cross over.
    fold_home_first_use_by_orvik(merged, { list(Json::array({ row("p1", "revoked", 9, { { "home_first_use_by_orvik", Json { { "c", 7 } } } }) })) });
    EXPECT_EQ(common::dump_json(merged["data"]["devices"][0]["home_first_use_by_orvik"]), R"({"a":1,"c":7})");
    EXPECT_EQ(merged["data"]["devices"][0]["status"], "active") << "fold changes no other field";
}

TEST(OwnerDeviceSurface, RankOrdersRevokedThenRefusedThenLastSeen)
{
    // The unusable times are zero, a negative number, a fraction and 2^63, which is one more than
    // the largest signed 64-bit integer. Each must give no time at all, not a clamped or rounded
    // one.
    struct Case {
        Json row;
        int rank_class;
        std::optional<std::int64_t> seen;
    } const cases[] = {
        { row("p", "revoked", 5), 2, 5 },
        { row("p", "active", 0, { { "home_channel_refusal", "home_relay_endpoint_mismatch" } }), 1, std::nullopt },
        { row("p", "pending", -4), 0, std::nullopt },
        { row("p", "active", 1.5), 0, std::nullopt },
        { row("p", "active", Json(std::uint64_t(1) << 63)), 0, std::nullopt },
        { row("p", "active", 42), 0, 42 },
    };
    for (auto const& c : cases) {
        auto [rank_class, seen] = owner_device_row_rank(c.row);
        EXPECT_EQ(rank_class, c.rank_class) << c.row.dump();
        EXPECT_EQ(seen, c.seen) << c.row.dump();
    }
}

// Ranks traced: p1 is (0, 100) against (2, 10), and the class decides before the time, so the
// revoked row wins. p2 is (0, 50) on both sides, a tie. p3 has no usable time against 1, so the
// side row wins. p4 is known to the side alone.
TEST(OwnerDeviceSurface, MergeByIdAndRank)
{
    Json primary = list(Json::array({ row("p1", "active", 100), row("p2", "active", 50), row("p3", "active", 0),
                                      Json { { "name", "no id" }, { "status", "active" } } }));
    Json side = list(Json::array({ row("p1", "revoked", 10), row("p2", "active", 50, { { "name", "later twin" } }),
                                   row("p3", "active", 1), row("p4", "active", 7), Json { { "status", "revoked" } } }));
    merge_owner_device_surface(primary, { side });
    auto const& rows = primary["data"]["devices"];
    // Three shared phones, the primary's row without id and p4 make five; the side's row without
    // id is dropped, as there is nothing to match it by.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["status"], "revoked") << "revoked wins wherever it came from";
    EXPECT_FALSE(rows[1].contains("name")) << "equal ranks keep the first row";
    EXPECT_EQ(rows[2]["last_seen_at"], 1) << "a positive time beats none";
    EXPECT_EQ(rows[3]["name"], "no id") << "the primary's row without id stays";
    EXPECT_EQ(rows[4]["id"], "p4") << "a side-only phone is appended";
    // The counts are taken anew from the merged rows: p2, p3, the row without id and p4 are
    // active, p1 is revoked.
    EXPECT_EQ(primary["data"]["active_count"], 4);
    EXPECT_EQ(primary["data"]["revoked_count"], 1);
    // Position 1 is right after the opening brace, so "devices" is still the first key although
    // the counts were rewritten.
    EXPECT_EQ(common::dump_json(primary["data"]).find("\"devices\""), 1u) << "the keys keep their places";

    Json alone = list(Json::array({ row("p1", "active", 1) }));
    Json before = alone;
    // Both kinds of empty side are covered, an empty device list and an answer without one.
    // Neither may trigger the recount, so 99 and 98 remain.
    merge_owner_device_surface(alone, { list(Json::array()), Json { { "data", Json::object() } } });
    EXPECT_EQ(alone, before) << "with no side rows the primary's counts stand";
}

// One record with transport mode "home" under any orvik is enough to want the further reads;
// "pre_home" is not, and without the teammates flag the answer is no whatever the rows hold.
TEST(OwnerDeviceSurface, WantsTeammateReadsOnlyForAHomeRecord)
{
    Json pre_home = record_json();
    pre_home["transport_mode"] = "pre_home";
    Json answer = list(Json::array({ row("p1", "active", 1, { { "home_first_use_by_orvik", Json { { "a", pre_home } } } }) }));
    EXPECT_FALSE(owner_device_wants_teammate_reads(true, answer));
    answer["data"]["devices"][0]["home_first_use_by_orvik"]["b"] = record_json();
    EXPECT_TRUE(owner_device_wants_teammate_reads(true, answer));
    EXPECT_FALSE(owner_device_wants_teammate_reads(false, answer));

    auto record = [](std::string id, bool archived = false) {
        RegistryRecord out;
        out.orvik_id = std::move(id);
        out.archived = archived;
        return out;
    };
    // Of the five, "a" was read already, "c" is archived and the blank id names nobody. " b "
    // stays and keeps its spaces, since records are handed on as stored.
    auto extra = owner_device_first_use_extra_records({ record("a"), record(" b "), record("c", true), record("  "), record("d") },
                                                      { "a" });
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(*extra[0].orvik_id, " b ");
    EXPECT_EQ(*extra[1].orvik_id, "d");
}

TEST(PairingAuthority, EligibilityOrder)
{
    auto file = [](std::vector<std::pair<std::string, bool>> ids, std::optional<std::string> default_orvik) {
        RegistryFile out;
        out.default_orvik = std::move(default_orvik);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            RegistryRecord record;
            record.orvik_id = ids[i].first;
            record.archived = ids[i].second;
            // The display name holds the input position, which makes the two records with id "a"
            // distinguishable and shows whether the sort kept their order.
            record.display_name = std::to_string(i);
            out.orviks.push_back(record);
        }
        return out;
    };
    auto names = [](std::vector<RegistryRecord> const& records) {
        std::string out;
        for (auto const& record : records)
            out += *record.orvik_id + "/" + *record.display_name + " ";
        return out;
    };
    EXPECT_EQ(names(pairing_eligibility_order(file({ { "b", false }, { "ab", false }, { "a", false }, { "a", false } }, std::nullopt))),
              "a/2 a/3 ab/1 b/0 ");
    // Only the default moves, from last to first; the others stay sorted behind it. In the next
    // case the default is archived and so has no effect.
    EXPECT_EQ(names(pairing_eligibility_order(file({ { "b", false }, { "a", false }, { "c", false } }, "c"))), "c/2 a/1 b/0 ");
    EXPECT_EQ(names(pairing_eligibility_order(file({ { "b", false }, { "a", false }, { "c", true }, { "", false } }, "c"))),
              "a/1 b/0 ");
}

TEST(PairingAuthority, EnvelopeAdoptsTheSourcesRequestsOrRemovesThem)
{
    Json answer { { "data", Json { { "devices", Json::array() }, { "pairing_requests", Json::array({ 1 }) } } } };
    Json source { { "data", Json { { "pairing_requests", Json::array({ 2 }) } } } };
    adopt_pairing_envelope(answer, &source);
    EXPECT_EQ(answer["data"]["pairing_requests"], Json::array({ 2 }));
    // The source has a "data" object without requests and a list beside it. "data" is the only
    // place looked at once it exists, so the outer list is ignored and the answer loses its own.
    Json lacking { { "data", Json::object() }, { "pairing_requests", Json::array({ 3 }) } };
    adopt_pairing_envelope(answer, &lacking);
    EXPECT_FALSE(answer["data"].contains("pairing_requests"));
    // Both sides may also be flat, without "data". An empty list still counts as carried, so it is
    // copied and not treated as missing.
    Json top { { "pairing_requests", Json::array() } };
    Json flat { { "devices", Json::array() } };
    adopt_pairing_envelope(flat, &top);
    EXPECT_EQ(flat["pairing_requests"], Json::array());
    owner_device_pairing_envelope(flat, PairingEnvelopeUnknown {});
    EXPECT_FALSE(flat.contains("pairing_requests"));

    Json listed { { "data", Json { { "pairing_requests", Json::array({ Json { { "request_id", "r1" }, { "rendezvous", "z1" } } }) } } } };
    EXPECT_TRUE(pairing_requests_list(listed, "r1"));
    EXPECT_TRUE(pairing_requests_list(listed, "z1"));
    EXPECT_FALSE(pairing_requests_list(listed, "R1"));
}

// An endpoint matches with or without its transport prefix, but the address itself must be equal:
// a lost leading slash or another port is a miss. An archived record is passed over even when its
// address fits and it comes first.
TEST(PairingAuthority, HolderMatchesOnlyTheRecordsOwnAddress)
{
    RegistryRecord uds;
    uds.orvik_id = "a";
    uds.ipc_transport = "uds";
    uds.ipc_endpoint = "/run/a.sock";
    RegistryRecord tcp = uds;
    tcp.ipc_transport = "tcp";
    tcp.ipc_endpoint = "127.0.0.1:7000";
    RegistryRecord archived = tcp;
    archived.archived = true;
    EXPECT_TRUE(home_holder_endpoint_matches(uds, "uds:/run/a.sock"));
    EXPECT_TRUE(home_holder_endpoint_matches(uds, "/run/a.sock"));
    EXPECT_FALSE(home_holder_endpoint_matches(uds, "uds:run/a.sock"));
    EXPECT_TRUE(home_holder_endpoint_matches(tcp, "tcp:127.0.0.1:7000"));
    EXPECT_FALSE(home_holder_endpoint_matches(tcp, "tcp:127.0.0.1:7001"));
    EXPECT_FALSE(record_for_pairing_holder({ archived }, "127.0.0.1:7000"));
    EXPECT_EQ(record_for_pairing_holder({ archived, uds, tcp }, "127.0.0.1:7000")->ipc_transport, "tcp");

    EXPECT_TRUE(same_daemon(uds, uds));
    EXPECT_FALSE(same_daemon(uds, tcp));
    // A missing endpoint on one side only makes two daemons different, even with equal id and
    // transport.
    RegistryRecord bare = uds;
    bare.ipc_endpoint.reset();
    EXPECT_FALSE(same_daemon(uds, bare));
}

// From "a" three jobs are its own; the one naming "b" and the one naming nobody are counted as
// unavailable. "b" gives a valid empty list and adds nothing. "c" gave no answer and "d" has a
// number for its jobs, one each, so the total is 2 + 1 + 1 = 4.
TEST(OwnerDeviceJobs, CollectsOwnRowsNewestFirstAndCountsTheRest)
{
    CollectedJobs collected;
    collect_reconcile_jobs(collected, "a",
                           Json { { "data", Json { { "jobs", Json::array({ Json { { "job_id", "1" }, { "orvik_id", "a" }, { "updated_at_ms", 5 } },
                                                                           Json { { "job_id", "2" }, { "orvik_id", "a" } },
                                                                           Json { { "job_id", "3" }, { "orvik_id", "a" }, { "updated_at_ms", 9 } },
                                                                           Json { { "job_id", "4" }, { "orvik_id", "b" } },
                                                                           Json { { "job_id", "5" } } }) } } } });
    collect_reconcile_jobs(collected, "b", Json { { "jobs", Json::array() } });
    collect_reconcile_jobs(collected, "c", std::nullopt);
    collect_reconcile_jobs(collected, "d", Json { { "data", Json { { "jobs", 3 } } } });
    auto answer = collected_jobs_answer(std::move(collected));
    EXPECT_EQ(common::dump_json(answer).substr(0, 30), R"({"data":{"status":"listed","jo)");
    std::string order;
    for (auto const& job : answer["data"]["jobs"])
        order += job["job_id"].get<std::string>();
    // Times 9 and 5 put job 3 before job 1; job 2 has no time and goes last.
    EXPECT_EQ(order, "312");
    EXPECT_EQ(answer["data"]["unavailable_count"], 4);
    EXPECT_EQ(answer["data"]["incomplete"], true);
    auto empty = collected_jobs_answer({});
    EXPECT_EQ(common::dump_json(empty), R"({"data":{"status":"listed","jobs":[],"incomplete":false,"unavailable_count":0}})");
}

}
}
