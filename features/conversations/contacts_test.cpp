/*
 * Runs normalize_contact_rows on single records and on small lists, and checks which fields come
 * out, which records are dropped and what shape the result has. The first test is a table whose
 * records are each wrapped in an array of one, rewritten in place and compared on the fields the
 * case names. The second covers what a single record cannot show: order, the exact key list and
 * input that is not a list.
 */
#include "features/conversations/contacts.h"

#include <gtest/gtest.h>

namespace quillmere::features::conversations {
namespace {

// One source record per case and the fields of its row that the case is
// about; rows whose contact id comes out empty are dropped.
TEST(ContactRows, EachRecordIsReadThroughItsAcceptedSpellings)
{
    struct Case {
        char const* record;
        char const* expected; // the row's fields named here, or nullptr: dropped
    };
    // What counts as a usable value differs by field. An empty string contact_id ends the search,
    // so "c2" under id does not save its record, while the number 5 is passed over for contactId.
    // A name must hold more than white space. A count of -1 gives way to the next spelling, but an
    // explicit null time is kept even though a later spelling has 5.
    Case const cases[] = {
        { R"({"contact_id":"","id":"c2"})", nullptr },
        { R"({"contact_id":5,"contactId":"c3"})", R"({"contact_id":"c3"})" },
        { R"({"contact_id":" c4 "})", R"({"contact_id":" c4 "})" },
        { R"("c9")", nullptr },
        { R"({"id":"c5","name":"   ","display_name":"Ann"})", R"({"name":"Ann"})" },
        { R"({"id":"c5","name":" Bo "})", R"({"name":" Bo "})" },
        { R"({"id":"c5","name":7,"alias":"Al"})", R"({"name":"Al"})" },
        { R"({"id":"c6","quillmere_id_short":"QX-12"})", R"({"name":"QX-12","quillmere_id_short":"QX-12"})" },
        { R"({"id":"c7","pairingState":"paired","status":"x","nameSource":"local_alias","contactClass":"service_account"})",
          R"({"pairing_state":"paired","name_source":"local_alias","contact_class":"service_account"})" },
        { R"({"id":"c8","unread_count":-1,"unread":2})", R"({"unread_count":2})" },
        { R"({"id":"c8","unread_count":2.5})", R"({"unread_count":0})" },
        { R"({"id":"c8","unreadCount":1e2})", R"({"unread_count":0})" },
        { R"({"id":"c8","unread":18446744073709551615})", R"({"unread_count":18446744073709551615})" },
        { R"({"id":"c9","service_account":{"account_type":"Official","verified":"yes"}})",
          R"({"service_account":{"account_type":"unknown","verified":false}})" },
        { R"({"id":"c9","service_account":{"account_type":"first_party","verified":true,"x":1}})",
          R"({"service_account":{"account_type":"first_party","verified":true}})" },
        { R"({"id":"c9","service_account":"official"})", R"({"service_account":null})" },
        { R"({"id":"c10","last_message_at_ms":null,"latest_message_at_ms":5})", R"({"last_at_ms":null})" },
        { R"({"id":"c10","updated_at_ms":"soon"})", R"({"last_at_ms":"soon"})" },
        { R"({"id":"c11","note":42})", R"({"note":42})" },
        { R"({"id":"c11","preview":" ","summary":"hi"})", R"({"last_summary":"hi"})" },
    };
    for (auto const& c : cases) {
        auto rows = Json::array({ Json::parse(c.record) });
        normalize_contact_rows(rows);
        if (!c.expected) {
            EXPECT_TRUE(rows.empty()) << c.record;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.record;
        auto const expected = Json::parse(c.expected);
        // Indexing a key that is not there adds it as null, so a case expecting null does not
        // prove the key was present. The key list in the next test does that.
        for (auto const& [key, value] : expected.items())
            EXPECT_EQ(rows[0][key], value) << c.record << " / " << key;
    }
}

TEST(ContactRows, OrderIsKeptAndEveryRowHasTheSameKeys)
{
    auto rows = Json::parse(R"([{"id":"b"},{"id":""},{"id":"a","name":"Ann","extra":1}])");
    normalize_contact_rows(rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["contact_id"], "b");
    EXPECT_EQ(rows[1]["contact_id"], "a");
    std::vector<std::string> keys;
    for (auto const& [key, _] : rows[1].items())
        keys.push_back(key);
    // Comparing vectors fixes the order of the keys as well as their names, and shows that "extra"
    // is not carried over.
    EXPECT_EQ(keys, (std::vector<std::string> { "contact_id", "name", "pairing_state", "quillmere_id_short",
                                                "contact_class", "name_source", "service_account", "note",
                                                "unread_count", "last_summary", "last_at_ms" }));

    // Anything but an array, here an object, is replaced by an empty array.
    Json not_a_list = Json::object();
    normalize_contact_rows(not_a_list);
    EXPECT_EQ(not_a_list, Json::array());
}

}
}
