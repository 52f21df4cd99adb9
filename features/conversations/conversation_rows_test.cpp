/*
 * Pins down, case by case, how raw listing records turn into Chats list rows, how group attachment
 * cards are recognised and worded, and how an orvik's activity digest is taken. The row tests go
 * through the list functions, so the keep rule runs along with the building of the row, while the
 * preview and owner device tests mostly call their functions directly. The digest tests build up
 * from the canonical text to fixed SHA-256 values, then to which changes matter, and last to the
 * split of a whole answer by orvik. The tests share one small helper and no state, so they can run
 * in any order.
 */
#include "features/conversations/conversation_rows.h"
#include "features/groups/attachment_card.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::conversations {
namespace {

using quillmere::testing::parse;

// Sends one record through the list function rather than the single-record one, so the keep rule
// applies too. A dropped record comes back as JSON null, which no kept row can equal.
Json one_row(std::string_view record)
{
    auto rows = normalize_conversation_summary_rows(Json::array({ parse(record) }));
    return rows.empty() ? Json() : rows[0];
}

TEST(ConversationRows, ContactRecordWithOnlyItsNamesTakesTheDefaults)
{
    // The count is written 3.0, a JSON float, and so falls back to 0 although its value is whole.
    auto row = one_row(R"({"identity":"o1","conversation_id":"c1","kind":"contact","owner_unread_count":3.0})");
    // Comparing the dumped text pins the order of the members as well as their values. Absent
    // texts that name or label the row become an empty string, while the absent preview, times and
    // device become null.
    EXPECT_EQ(row.dump(), R"({"identity":"o1","conversation_id":"c1","kind":"contact","display_name":"",)"
                          R"("last_message_preview":null,"last_activity_at":null,"owner_unread_count":0,)"
                          R"("teammate_unread_count":0,"owner_read_at":null,"owner_device":null})");
}

// Only a JSON integer of zero or more passes through as a count; a negative, a float, a quoted
// number or a boolean gives 0, and the row itself is still kept.
TEST(ConversationRows, CountsAreNonNegativeWholeNumbersOnly)
{
    struct {
        // Raw JSON spliced into the record, so the inner quotes of the "4" case make it a text and
        // not a number.
        char const* value;
        int expected;
    } const cases[] = { { "-2", 0 }, { "\"4\"", 0 }, { "4", 4 }, { "3.0", 0 }, { "true", 0 }, { "0", 0 } };
    for (auto const& c : cases) {
        auto row = one_row(std::string(R"({"conversation_id":"c","kind":"group","owner_unread_count":)") + c.value
                           + R"(,"teammate_unread_count":)" + c.value + "}");
        EXPECT_EQ(row["owner_unread_count"], c.expected) << c.value;
        EXPECT_EQ(row["teammate_unread_count"], c.expected) << c.value;
        // A Direct line calls its count owner_unread and needs an identity to be kept, hence a
        // separate record here.
        auto direct = normalize_direct_line_rows(parse(std::string(R"([{"identity":"o","owner_unread":)") + c.value + "}]"));
        EXPECT_EQ(direct[0]["owner_unread"], c.expected) << c.value;
    }
}

// A row is kept when its kind is exactly group or contact and its conversation_id is a text that
// is not empty. Nothing is trimmed or folded to lower case: " group" and "Group" are dropped, yet
// an id of two spaces is kept because it is not empty. The number 7 is no text, so it counts as a
// missing id. A missing identity does not drop a conversation, unlike a Direct line.
TEST(ConversationRows, KeepRuleLooksAtTheBuiltRow)
{
    struct {
        char const* record;
        bool kept;
    } const cases[] = {
        { R"({"identity":"o","conversation_id":"g","kind":"Group"})", false },
        { R"({"identity":"o","conversation_id":"g","kind":"direct"})", false },
        { R"({"identity":"o","conversation_id":"g","kind":" group"})", false },
        { R"({"identity":"o","conversation_id":"","kind":"group"})", false },
        { R"({"identity":"o","kind":"group"})", false },
        { R"({"identity":"o","conversation_id":7,"kind":"group"})", false },
        { R"({"conversation_id":"g","kind":"group"})", true },
        { R"({"identity":"o","conversation_id":"  ","kind":"contact"})", true },
        { R"("not a record")", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_conversation_summary_rows(Json::array({ parse(c.record) })).size(), c.kept ? 1u : 0u)
            << c.record;
    EXPECT_EQ(one_row(R"({"conversation_id":"g","kind":"group"})")["identity"], "");
    // A listing that is an object instead of an array gives no rows and does not throw.
    EXPECT_TRUE(normalize_conversation_summary_rows(parse(R"({"a":1})")).empty());
}

// An empty object still gives a full block of defaults, while an array or a text gives null. The
// defaults "conflict" and "unknown" replace only an absent or non-text value, so a present empty
// text stays empty. A blank label or phase becomes null, and the no-break space counts as blank,
// but a text with content keeps its outer spaces, as " ab " shows. Only the boolean true makes a
// device sendable, and last_heard_at is copied even when it is a text.
TEST(ConversationRows, OwnerDeviceBlock)
{
    struct {
        char const* device;
        char const* expected;
    } const cases[] = {
        { "{}", R"({"contact_id":"","device_id":null,"device_label":null,"stable_suffix":null,"relation":"conflict",)"
                R"("lifecycle":"unknown","last_heard_at":null,"sendable":false,"phase":null,"credential_origin":null})" },
        { R"({"contact_id":"c","device_id":"d1","device_label":"  ","stable_suffix":" ab ","relation":"",)"
          R"("lifecycle":"linked","last_heard_at":"x","sendable":"true","phase":"\u00a0","credential_origin":"qr"})",
          R"({"contact_id":"c","device_id":"d1","device_label":null,"stable_suffix":" ab ","relation":"",)"
          R"("lifecycle":"linked","last_heard_at":"x","sendable":false,"phase":null,"credential_origin":"qr"})" },
        { R"({"relation":5,"lifecycle":"","sendable":true})",
          R"({"contact_id":"","device_id":null,"device_label":null,"stable_suffix":null,"relation":"conflict",)"
          R"("lifecycle":"","last_heard_at":null,"sendable":true,"phase":null,"credential_origin":null})" },
        { "[]", "null" },
        { R"("phone")", "null" },
    };
    for (auto const& c : cases) {
        // The function takes the whole conversation record, so the device has to be nested under
        // its key.
        auto record = parse(std::string(R"({"owner_device":)") + c.device + "}");
        EXPECT_EQ(normalize_conversation_owner_device(record).dump(), c.expected) << c.device;
    }
}

TEST(ConversationRows, GroupCardsBecomeSentencesOnlyInGroups)
{
    // Cards travel as text that itself holds JSON, so these are strings and not parsed objects.
    // The spaces around the file name are there to show that the sentence uses the trimmed name.
    std::string const file = R"({"qm_group_attachment":"v2","kind":"file","fanout_id":"f1","file_name":" a.pdf ",)"
                             R"("file_size":12,"sha256":"ab","store":"uploading","share_expires_at_ms":5})";
    std::string const skill = R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f2","skill_name":3})";
    // The marker key is present but the version is not a known one, so the preview falls back to
    // the general sentence instead of showing raw JSON.
    std::string const broken = R"({"qm_group_attachment":"v3","kind":"x","fanout_id":"f"})";
    struct {
        char const* kind;
        Json preview;
        Json expected;
    } const cases[] = {
        { "group", file, "Shared a file: a.pdf" },
        { "group", R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f2","skill_name":"Draw"})",
          "Shared a skill: Draw" },
        { "group", broken, "Shared an attachment" },
        { "group", "hello", "hello" },
        { "group", R"({"text":"not a card"})", R"({"text":"not a card"})" },
        { "group", 42, 42 },
        { "contact", file, file },
    };
    // A text without the marker and a preview that is not a text both come back unchanged, and so
    // does a valid card outside a group.
    for (auto const& c : cases) {
        Json record { { "kind", c.kind }, { "last_message_preview", c.preview } };
        EXPECT_EQ(conversation_summary_preview(record), c.expected) << c.preview.dump();
    }
    // A skill card whose name is not text fails the card's own rules.
    EXPECT_EQ(conversation_summary_preview(Json { { "kind", "group" }, { "last_message_preview", skill } }),
              "Shared an attachment");
    // Direct line previews are copied whatever they hold.
    auto direct = normalize_direct_line_rows(Json::array({ Json { { "identity", "o" }, { "last_message_preview", file } },
                                                           Json { { "owner_unread", 1 } } }));
    // The second record has no identity and is dropped. The check is an ASSERT because the next
    // line indexes the first row.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0]["last_message_preview"], file);
}

// There are three outcomes: a normalised card, the "unsupported" card when the marker is there but
// the card's rules fail, and no card at all. The type is trimmed and compared without case, and
// card texts are trimmed, but the version is not, so " v2" is unsupported. The sha256 must not be
// blank, yet it is left out of the result, as are unknown members. In a body that is not JSON the
// marker is still found as a quoted key followed by a colon, even with a suffix such as "_x", but
// not when a space breaks the key.
TEST(GroupAttachmentCard, RecognisesCardsAndTheirMarker)
{
    struct {
        char const* type;
        std::string body;
        char const* expected; // nullptr: no card
    } const cases[] = {
        { " JSON ", R"({"qm_group_attachment":"v1","kind":" skill ","fanout_id":" f ","skill_name":" S ","x":1})",
          R"({"version":"v1","kind":"skill","fanout_id":"f","skill_name":"S"})" },
        { "json", R"({"qm_group_attachment":"v2","kind":"file","fanout_id":"f","file_name":"n","file_size":1,)"
                  R"("sha256":"h","store":" direct_only ","share_expires_at_ms":2})",
          R"({"version":"v2","kind":"file","fanout_id":"f","file_name":"n","file_size":1,"store":"direct_only",)"
          R"("share_expires_at_ms":2})" },
        { "json", R"({"qm_group_attachment":"v2","kind":"file","fanout_id":"f","file_name":"n","file_size":-1,)"
                  R"("sha256":"h","store":"uploading","share_expires_at_ms":2})",
          R"({"version":"unsupported","kind":"unsupported"})" },
        { "json", R"({"qm_group_attachment":"v2","kind":"file","fanout_id":"f","file_name":"n","file_size":1,)"
                  R"("sha256":" ","store":"uploading","share_expires_at_ms":2})",
          R"({"version":"unsupported","kind":"unsupported"})" },
        { "json", R"({"qm_group_attachment":" v2","kind":"file","fanout_id":"f"})",
          R"({"version":"unsupported","kind":"unsupported"})" },
        { "json", R"(not json "qm_group_attachment_x"  : 1)", R"({"version":"unsupported","kind":"unsupported"})" },
        { "json", R"(not json "qm_group_attachment x" : 1)", nullptr },
        { "json", R"({"qm_group_attachment_more":"v1"})", R"({"version":"unsupported","kind":"unsupported"})" },
        { "json", "{}", nullptr },
        { "json", R"({"text":"qm_group_attachment"})", nullptr },
        { "text", R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f","skill_name":"S"})", nullptr },
    };
    for (auto const& c : cases) {
        auto card = groups::normalize_group_attachment_card(c.type, c.body);
        if (!c.expected)
            EXPECT_FALSE(card) << c.body;
        else
            EXPECT_EQ(card.value_or(Json()).dump(), c.expected) << c.body;
    }
}

TEST(ConversationDigest, CanonicalTextSortsKeysButNeverArrays)
{
    // Keys sort by character code, so "B" comes before "a", and the sorting reaches the object
    // inside the array while 3 stays ahead of 1.
    EXPECT_EQ(conversation_activity_canonical(parse(R"({"b":[3,1,{"z":1,"y":"é\n"}],"a":null,"B":true})")),
              "{\"B\":true,\"a\":null,\"b\":[3,1,{\"y\":\"é\\n\",\"z\":1}]}");
    // Texts and numbers come out as the JSON writer writes them, escapes
    // and all, in keys as in values.
    struct {
        char const* value;
        // The exact text that gets hashed: 1e3 is written 1000.0, the largest unsigned 64-bit
        // integer keeps all its digits, and non-ASCII letters and the 0x7f character stay
        // unescaped.
        char const* canonical;
    } const cases[] = {
        { R"({"q\"":"a\\b","c":"\u0001\u007f\t"})", "{\"c\":\"\\u0001\x7f\\t\",\"q\\\"\":\"a\\\\b\"}" },
        { R"([-3,0,18446744073709551615,9223372036854775807,-9223372036854775808])",
          "[-3,0,18446744073709551615,9223372036854775807,-9223372036854775808]" },
        { R"([1.5,1e3,-0.25,false])", "[1.5,1000.0,-0.25,false]" },
        { R"({"ключ":"日本"})", R"({"ключ":"日本"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(conversation_activity_canonical(parse(c.value)), c.canonical) << c.value;
}

// Fixed values catch a change to the canonical text that comparing two computed digests would
// miss, since both sides would move together. Such a change would also make digests disagree with
// any taken earlier.
TEST(ConversationDigest, KnownDigests)
{
    // Builds the same conversation with only the device's last_heard_at varying; 5, 999 and null
    // must all give one digest.
    auto ana = [](Json heard) {
        return Json::array({ Json { { "kind", "contact" }, { "conversation_id", "c1" }, { "identity", "o1" },
                                    { "display_name", "Ana" }, { "owner_unread_count", 2 },
                                    { "owner_device", Json { { "last_heard_at", heard }, { "contact_id", "c1" } } } } });
    };
    Json direct { { "identity", "o1" }, { "owner_unread", 0 } };
    for (auto heard : { Json(5), Json(999), Json(nullptr) })
        EXPECT_EQ(conversation_activity_digest(ana(heard), &direct),
                  "25f0c334497d9750d0bd64e5ebbdb29b51560f17b7211c1f3faa24bd7b3e72f6");
    EXPECT_EQ(conversation_activity_digest(Json::array(), nullptr),
              "de76365a487b26d7e790212e267ca459877b4cd3eb5b3f4a68eef148dd42460f");
    // A Direct line that is not an object counts as none, so the digest equals the one for an
    // empty list.
    Json not_object = "x";
    EXPECT_EQ(conversation_activity_digest(Json::array(), &not_object),
              "de76365a487b26d7e790212e267ca459877b4cd3eb5b3f4a68eef148dd42460f");
}

// Each case is compared with the digest of the base records. The first lists them as b, g, a and
// sorts back to a, b, g, so it matches. The others each change one thing that counts: the order
// inside an array, an extra owner device member, or n going from 2 to 3.
TEST(ConversationDigest, WhatCountsAndWhatDoesNot)
{
    auto const base = parse(R"([{"kind":"contact","conversation_id":"a","identity":"o","n":1,"m":[1,2]},)"
                            R"({"kind":"group","conversation_id":"g","identity":"o","owner_device":{"last_heard_at":1}},)"
                            R"({"kind":"contact","conversation_id":"b","identity":"o","n":2}])");
    auto const digest = conversation_activity_digest(base, nullptr);
    struct {
        char const* records;
        bool same;
    } const cases[] = {
        // Record order between different pairs, member order, identity, last_heard_at.
        { R"([{"kind":"contact","conversation_id":"b","identity":"o","n":2},)"
          R"({"kind":"group","conversation_id":"g","identity":"x","owner_device":{"last_heard_at":9}},)"
          R"({"m":[1,2],"n":1,"conversation_id":"a","kind":"contact"}])", true },
        { R"([{"kind":"contact","conversation_id":"a","identity":"o","n":1,"m":[2,1]},)"
          R"({"kind":"group","conversation_id":"g","identity":"o","owner_device":{"last_heard_at":1}},)"
          R"({"kind":"contact","conversation_id":"b","identity":"o","n":2}])", false },
        { R"([{"kind":"contact","conversation_id":"a","identity":"o","n":1,"m":[1,2]},)"
          R"({"kind":"group","conversation_id":"g","identity":"o","owner_device":{"last_heard_at":1,"x":0}},)"
          R"({"kind":"contact","conversation_id":"b","identity":"o","n":2}])", false },
        { R"([{"kind":"contact","conversation_id":"a","identity":"o","n":1,"m":[1,2]},)"
          R"({"kind":"group","conversation_id":"g","identity":"o","owner_device":{"last_heard_at":1}},)"
          R"({"kind":"contact","conversation_id":"b","identity":"o","n":3}])", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(conversation_activity_digest(parse(c.records), nullptr) == digest, c.same) << c.records;

    // Records sharing one pair keep their order, so swapping them counts.
    auto twins = parse(R"([{"kind":"group","conversation_id":"g","n":1},{"kind":"group","conversation_id":"g","n":2}])");
    auto swapped = parse(R"([{"kind":"group","conversation_id":"g","n":2},{"kind":"group","conversation_id":"g","n":1}])");
    // Breaking such ties by content would make these two equal, so the sort must leave tied
    // records in the order given.
    EXPECT_NE(conversation_activity_digest(twins, nullptr), conversation_activity_digest(swapped, nullptr));
}

// Records are grouped by identity, and an orvik named only in the sources still gets a digest. The
// record without an identity belongs to no orvik, and the source without an orvik_id adds none,
// which leaves o1, o2 and o3.
TEST(ConversationDigest, ListedDigestsPerOrvik)
{
    auto answer = parse(R"({"conversations":[{"identity":"o1","kind":"contact","conversation_id":"c1"},)"
                        R"({"kind":"contact","conversation_id":"lost"},{"identity":"o2","kind":"x","conversation_id":"q"}],)"
                        R"("direct":[{"identity":"o1","owner_unread":1},{"identity":"o1","owner_unread":2},{"owner_unread":3}],)"
                        R"("sources":[{"orvik_id":"o3"},{"status":"ok"}]})");
    auto listed = listed_activity_digests(answer);
    // Checked before the lookups below, because indexing a map adds an empty entry for a missing
    // key.
    ASSERT_EQ(listed.size(), 3u);
    // Only the first Direct line of o1 enters its digest, so the expected value uses the unread
    // count 1 and ignores the later 2.
    Json direct { { "identity", "o1" }, { "owner_unread", 1 } };
    EXPECT_EQ(listed["o1"], conversation_activity_digest(Json::array({ answer["conversations"][0] }), &direct));
    // The kind "x" would drop this record from the rows, but it still counts towards the digest.
    EXPECT_EQ(listed["o2"], conversation_activity_digest(Json::array({ answer["conversations"][2] }), nullptr));
    // With no records and no Direct line, o3 gets the digest of an empty list.
    EXPECT_EQ(listed["o3"], "de76365a487b26d7e790212e267ca459877b4cd3eb5b3f4a68eef148dd42460f");
    // Members of the wrong type are passed over like absent ones.
    EXPECT_TRUE(listed_activity_digests(parse(R"({"conversations":{},"sources":null})")).empty());
}

}
}
