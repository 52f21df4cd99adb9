/*
 * Pins what the group file and group share functions answer for small JSON payloads: which list
 * entries become rows, which payloads count as this room's list, how a download is confirmed and
 * answered, and how a share is requested, accepted and reported. The row and share status tables
 * start from a valid object and change a few members, so a failing case points at one rule. Other
 * checks compare dumped text, which also fixes the order and the defaults of the members. The
 * functions take plain JSON and ids, so no live projection is set up.
 */
#include "features/groups/group_attachments.h"
#include "features/groups/group_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::groups {
namespace {

// Starts from an entry the row rules accept and lays the overrides over it, so a case names just
// the members it is about. The drop marker removes a member, whereas a null override is stored as
// null; that lets a case tell an absent member from a null one.
Json entry(Json overrides = Json::object())
{
    Json base { { "fanout_id", "ab-12" }, { "file_name", "plan.pdf" }, { "file_size", 10 },
                { "share_expires_at", 1700000000 }, { "state", "waiting_upload" } };
    for (auto const& [key, value] : overrides.items()) {
        if (value == "<drop>")
            base.erase(key);
        else
            base[key] = value;
    }
    return base;
}

Json parsed(char const* text) { return Json::parse(text); }

TEST(GroupFileRow, RulesKeepOrDropAnEntry)
{
    struct Case {
        char const* what;
        Json overrides;
        bool kept;
    };
    // Replacing one letter by a hyphen keeps the length at 64, so the first case sits on the limit
    // with the hyphen counted. The second case appends one letter, reaches 65 and must be dropped.
    std::string hex64(64, 'a');
    hex64.replace(10, 1, "-");
    // The reason is judged together with the state: ended needs one and takes expired but not
    // guest, while receiving is dropped even for a blank one. An available entry needs stored to
    // be true, except with the reason guest, where false passes and true does not. Outer spaces
    // are tolerated around fanout_id and reason, but path must match exactly, case included. The
    // base file_size is 10, so received_bytes of 10 is kept and 11 is dropped.
    Case const cases[] = {
        { "64 hex digits and hyphens", { { "fanout_id", hex64 } }, true },
        { "65 characters", { { "fanout_id", hex64 + "b" } }, false },
        { "a letter beyond f", { { "fanout_id", "abg" } }, false },
        { "a space inside", { { "fanout_id", "ab 12" } }, false },
        { "spaces around", { { "fanout_id", "  ab12 " } }, true },
        { "file name with a slash", { { "file_name", "a/b" } }, false },
        { "file name with a backslash", { { "file_name", "a\\b" } }, false },
        { "blank file name", { { "file_name", "   " } }, false },
        { "size as a text", { { "file_size", "10" } }, false },
        { "negative size", { { "file_size", -1 } }, false },
        { "fractional size", { { "file_size", 1.5 } }, false },
        { "no share_expires_at", { { "share_expires_at", "<drop>" } }, false },
        { "state outside the twelve", { { "state", "gone" } }, false },
        { "stored as a text", { { "stored", "true" } }, false },
        { "stalled null", { { "stalled", nullptr } }, true },
        { "path Direct", { { "path", "Direct" } }, false },
        { "path with a space", { { "path", " stored" } }, false },
        { "path direct", { { "path", "direct" } }, true },
        { "ended without a reason", { { "state", "ended" } }, false },
        { "ended expired", { { "state", "ended" }, { "reason", " expired " } }, true },
        { "ended other reason", { { "state", "ended" }, { "reason", "guest" } }, false },
        { "available without stored", { { "state", "available" } }, false },
        { "available stored", { { "state", "available" }, { "stored", true } }, true },
        { "available guest stored false", { { "state", "available" }, { "stored", false }, { "reason", "guest" } }, true },
        { "available guest stored true", { { "state", "available" }, { "stored", true }, { "reason", "guest" } }, false },
        { "receiving with a reason", { { "state", "receiving" }, { "reason", "interrupted" } }, false },
        { "receiving with a blank reason", { { "state", "receiving" }, { "reason", "  " } }, false },
        { "needs_choice would_charge", { { "state", "needs_choice" }, { "reason", "would_charge" } }, true },
        { "needs_choice other", { { "state", "needs_choice" }, { "reason", "guest" } }, false },
        { "waiting_sender interrupted", { { "state", "waiting_sender" }, { "reason", "interrupted" } }, true },
        { "received equal to size", { { "received_bytes", 10 } }, true },
        { "received one byte more", { { "received_bytes", 11 } }, false },
        { "counted as a text", { { "counted_bytes", "5" } }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(group_file_member_row(entry(c.overrides)).has_value(), c.kept) << c.what;
    // A list element that is not an object gives no row; it must not throw, because one bad
    // element may sit among good ones.
    EXPECT_FALSE(group_file_member_row(Json("x")).has_value());
}

TEST(GroupFileRow, IsFilledInItsOrder)
{
    auto row = group_file_member_row(entry({ { "fanout_id", " ab-12 " }, { "state", "ended" }, { "reason", " expired " },
                                             { "sharer", "  " }, { "stored", nullptr } }));
    ASSERT_TRUE(row);
    // Comparing the dump pins the member order along with the values. Absent members are written
    // out as null rather than left out, and a blank sharer gets a stock phrase. The two flags
    // differ: a null stored stays null, while a missing stalled becomes false.
    EXPECT_EQ(row->dump(), R"({"fanout_id":"ab-12","file_name":"plan.pdf","file_size":10,"counted_bytes":null,)"
                           R"("sentence":null,"sharer":"the sharer","share_expires_at":1700000000,"state":"ended",)"
                           R"("stored":null,"stalled":false,"reason":"expired","direct_possible":null,"path":null,)"
                           R"("received_bytes":null,"resets_at":null})");
}

TEST(GroupFileText, SentencesAreKeptWholeOrDropped)
{
    auto sentence = [](std::string text) { return group_file_sentence(Json { { "s", text } }, "s"); };
    // The limit applies after trimming: the input is 603 characters long, yet the 600 that remain
    // are accepted. The fallback in value_or turns a missing result into a failed comparison
    // instead of a read of an empty optional.
    EXPECT_EQ(sentence("  " + std::string(600, 'x') + " ").value_or(""), std::string(600, 'x'));
    EXPECT_FALSE(sentence(std::string(601, 'x')));
    // Each é takes two bytes in UTF-8, so this text has 600 characters in 1200 bytes. It passes
    // only if characters are counted, not bytes.
    std::string wide;
    for (int i = 0; i < 600; ++i)
        wide += "é";
    EXPECT_EQ(sentence(wide).value_or(""), wide);
    EXPECT_FALSE(sentence("   "));
    EXPECT_FALSE(group_file_text(Json { { "s", 5 } }, "s"));
}

TEST(GroupFilesProjection, ReadsOnlyThisRoomsList)
{
    // Of the three entries, busy and complete are known states and odd is not, so two rows are
    // kept and one is counted as refused. The bad entry does not spoil the rest of the list. The
    // spaces around the group id are trimmed before it is compared.
    auto payload = parsed(R"({"group_id":" g1 ","note":null,"files":[)"
                          R"({"fanout_id":"a1","file_name":"x","file_size":1,"share_expires_at":2,"state":"busy"},)"
                          R"({"fanout_id":"a2","file_name":"y","file_size":1,"share_expires_at":2,"state":"odd"},)"
                          R"({"fanout_id":"a3","file_name":"z","file_size":1,"share_expires_at":2,"state":"complete"}]})");
    auto answer = group_files_projection(payload, "o1", "g1");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["member"], false);
    EXPECT_EQ((*answer)["refused"], 1);
    EXPECT_EQ((*answer)["files"].size(), 2u);
    // The mere presence of note, even as null, makes member false; once the key is erased, the
    // same payload gives true.
    payload.erase("note");
    EXPECT_EQ((*group_files_projection(payload, "o1", "g1"))["member"], true);

    // Ids are compared with their case, so G1 is not g1. A missing list or one of the wrong type
    // is an error, not an empty list, so an unreadable answer can't pass for a room without files.
    for (auto bad : { R"({"group_id":"other","files":[]})", R"({"group_id":"G1","files":[]})", R"({"group_id":"g1"})",
                      R"({"group_id":"g1","files":{}})", R"([])" })
        EXPECT_EQ(group_files_projection(parsed(bad), "o1", "g1").error(), kGroupFilesUnreadable) << bad;
}

TEST(GroupFileDownload, ConfirmArgumentsAndAnswers)
{
    auto first = parsed(R"({"state":"awaiting_user_confirmation","pending_confirmation_id":" p1 ",)"
                        R"("resupply_args_on_confirm":["fanout_id"]})");
    EXPECT_EQ(group_file_download_confirm_args(first, "f1")->dump(),
              R"({"pending_confirmation_id":"p1","user_response_text":"yes","fanout_id":"f1"})");
    // A plain text in place of the list does not stop the confirmation, but a list that asks for
    // group_id beside fanout_id does.
    first["resupply_args_on_confirm"] = "group_id";
    EXPECT_TRUE(group_file_download_confirm_args(first, "f1"));
    first["resupply_args_on_confirm"] = Json::array({ "fanout_id", "group_id" });
    EXPECT_EQ(group_file_download_confirm_args(first, "f1").error(), kDownloadDidNotStart);
    EXPECT_EQ(group_file_download_confirm_args(parsed(R"({"status":"started"})"), "f1").error(), kDownloadDidNotStart);

    struct Case {
        char const* answer;
        bool allow;
        bool ok;
    };
    // Without leave to charge, the answer must itself say allow_charge is false: silence is
    // refused just like true. With leave, the member may be absent. An answer that is cancelled,
    // has an unlisted status or names another fanout_id is refused too.
    Case const cases[] = {
        { R"({"status":"started","allow_charge":false})", false, true },
        { R"({"status":"complete"})", true, true },
        { R"({"status":"started"})", false, false },
        { R"({"status":"started","allow_charge":true})", false, false },
        { R"({"status":"started","allow_charge":false,"cancelled":true})", false, false },
        { R"({"status":"done","allow_charge":false})", false, false },
        { R"({"status":"started","allow_charge":false,"fanout_id":"f2"})", false, false },
        { R"({"status":"started","allow_charge":false,"fanout_id":""})", false, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(group_file_download_answer(parsed(c.answer), "f1", c.allow).has_value(), c.ok) << c.answer;
    // An unrecognised state, here one with a capital letter, is reported as null and does not fail
    // a download that has started. The answer names no fanout_id, so the one passed in is used.
    auto answer = group_file_download_answer(parsed(R"({"status":"started","allow_charge":false,"state":"Receiving",)"
                                                    R"("sentence":" On its way. "})"),
                                             "f1", false);
    EXPECT_EQ(answer->dump(),
              R"({"status":"started","state":null,"fanout_id":"f1","allow_charge":false,"sentence":"On its way."})");
}

TEST(GroupShare, ArgumentsAndAcceptance)
{
    // The group id is trimmed but the path keeps its leading space, since a space can be part of a
    // real file name.
    auto file = group_share_file_args(" g1 ", " plan.pdf");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->second.dump(), R"({"group_id":"g1","file_path":" plan.pdf"})");
    EXPECT_EQ(group_share_file_args("g1", "   ").error(), kChooseFileToShare);
    // Both arguments are blank here, which shows that the group is checked before the file.
    EXPECT_EQ(group_share_file_args(" ", " ").error(), "Choose a group first.");
    // A blank catalog id counts as not given, so the skill name is used instead.
    EXPECT_EQ(group_share_skill_args("g1", " ", "Notes")->second.dump(), R"({"group_id":"g1","skill_name":"Notes"})");
    EXPECT_EQ(group_share_skill_args("g1", "c1", std::nullopt)->second.dump(), R"({"group_id":"g1","catalog_id":"c1"})");
    EXPECT_EQ(group_share_skill_args("g1", std::nullopt, " ").error(), kChooseSkillToShare);

    // The file_size arrives as a text and is passed on as a text, and members the answer lacks
    // come out as null.
    auto accepted = normalize_group_attachment_accept(parsed(R"({"status":"accepted","fanout_id":" f1 ","kind":"file",)"
                                                             R"("file_size":"12"})"),
                                                      "o1", " g1 ", "file");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->dump(), R"({"status":"accepted","orvik_id":"o1","group_id":"g1","fanout_id":"f1","kind":"file",)"
                                R"("file_name":null,"file_size":"12","skill_name":null,"recipients":null,)"
                                R"("delivery_window_secs":null,"card_message_id":null,"note":null})");
    // The status is matched exactly, without trimming or case folding. The kind must be the one
    // requested, and a group_id, when given, must be this group's.
    for (auto bad : { R"({"status":"Accepted","fanout_id":"f1","kind":"file"})",
                      R"({"status":" accepted","fanout_id":"f1","kind":"file"})",
                      R"({"status":"accepted","fanout_id":" ","kind":"file"})",
                      R"({"status":"accepted","fanout_id":"f1","kind":"skill"})",
                      R"({"status":"accepted","fanout_id":"f1","kind":"file","group_id":"g2"})" })
        EXPECT_EQ(normalize_group_attachment_accept(parsed(bad), "o1", "g1", "file").error(), kFileNotShared) << bad;
    // The error wording follows the kind that was asked for, as the empty answer has none.
    EXPECT_EQ(normalize_group_attachment_accept(parsed("{}"), "o1", "g1", "skill").error(), kSkillNotShared);
}

TEST(GroupFileShareStatus, ProjectionRefusesAnyBrokenRule)
{
    auto share = [](Json overrides) {
        Json base { { "fanout_id", "f1" }, { "group_id", "g1" }, { "kind", "file" }, { "state", "available" },
                    { "share_expires_at", 5 } };
        // An override replaces the whole top-level member; nested objects such as upload are not
        // merged.
        base.update(overrides);
        return base;
    };
    struct Case {
        char const* what;
        Json overrides;
        bool ok;
    };
    // A reason is required for ended, refused here for available, and optional for direct_only,
    // where closed is not accepted. The card id cases mark the byte limit: 126 letters and two
    // spaces make 128 and pass, while 129 letters fail.
    Case const cases[] = {
        { "available with spaces", { { "state", " available " } }, true },
        { "available with guest", { { "reason", "guest" } }, false },
        { "ended without reason", { { "state", "ended" } }, false },
        { "ended closed", { { "state", "ended" }, { "reason", "closed" } }, true },
        { "direct_only without reason", { { "state", "direct_only" } }, true },
        { "direct_only closed", { { "state", "direct_only" }, { "reason", "closed" } }, false },
        { "expiry null", { { "share_expires_at", nullptr } }, false },
        { "percent 100", { { "state", "uploading" }, { "upload", { { "percent", 100 } } } }, true },
        { "percent 101", { { "state", "uploading" }, { "upload", { { "percent", 101 } } } }, false },
        { "upload a number", { { "upload", 5 } }, false },
        { "card id of 128 bytes", { { "card_message_id", std::string(126, 'x') + "  " } }, true },
        { "card id of 129 bytes", { { "card_message_id", std::string(129, 'x') } }, false },
        { "serving as a text", { { "direct", { { "serving", "1" } } } }, false },
        { "history_visible a text", { { "history_visible", "yes" } }, false },
        { "blank group", { { "group_id", " " } }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(group_file_share_status_projection(share(c.overrides), "o1").has_value(), c.ok) << c.what;
    EXPECT_EQ(group_file_share_status_projection(share({ { "reason", "guest" } }), "o1").error(), kFileShareUnreadable);

    // Some bad members are softened instead of refusing the status: a file name with a slash is
    // blanked and a stored that is no boolean becomes false. A missing direct object is filled
    // with zero counts.
    auto status = group_file_share_status_projection(
        share({ { "file_name", "a/b" }, { "stored", "yes" }, { "upload", { { "percent", 3 }, { "paused", nullptr } } },
                { "state", "uploading" } }),
        "o1");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["file_name"], "");
    EXPECT_EQ((*status)["stored"], false);
    EXPECT_EQ((*status)["upload"].dump(), R"({"percent":3,"paused":false})");
    EXPECT_EQ((*status)["direct"].dump(), R"({"serving":0,"waiting":0})");
    // Recognising a share status is looser than projecting it: a null expiry still counts here,
    // though the projection above refuses it.
    EXPECT_TRUE(is_group_file_share_status(parsed(R"({"kind":"file","share_expires_at":null})")));
    EXPECT_FALSE(is_group_file_share_status(parsed(R"({"kind":"skill","share_expires_at":1})")));
}

}
}
