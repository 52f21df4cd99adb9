/*
 * Feeds daemon answers, written as JSON text, through parse and classify_transfer_send_response,
 * then flattens each result with described and compares it with the line the table expects. A row
 * therefore checks the status, both ids, the file name and the size at once, and a refusal is
 * checked by its full sentence.
 */
#include "features/transfers/transfer_send.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::parse;

// An outcome written as one line, so a table can name it whole.
std::string described(std::expected<TransferSendOutcome, std::string> const& outcome)
{
    // The prefix keeps a refusal from passing for an outcome whose text happens to match.
    if (!outcome)
        return "refused: " + outcome.error();
    // An absent optional prints as a dash, while a present but empty string would leave a gap, so
    // the two cannot be confused.
    auto text = [](std::optional<std::string> const& value) { return value ? *value : std::string("-"); };
    return outcome->status + " " + text(outcome->transfer_id) + " " + text(outcome->operation_id) + " "
        + text(outcome->file_name) + " " + (outcome->file_size ? std::to_string(*outcome->file_size) : "-");
}

TEST(TransferSendClassifier, MapsTheDaemonsWordsAndRefusesWhatItCannotRead)
{
    std::string const not_sent = std::string("refused: ") + kTransferNotSent;
    // Ids are strict and file details lenient: "t1 " with its trailing blank refuses the whole
    // answer, while a blank name or a size of -1, 1.5 or "10" only turns into a dash. The hint
    // speaks only when message is absent; a blank or numeric message gives not_sent even beside a
    // usable hint. A queued answer also needs a contact_id. The last size is 2^64 - 1, so it must
    // survive as an unsigned 64-bit number.
    struct {
        char const* answer;
        std::string expected;
    } const cases[] = {
        { R"({"status":"initiated","transfer_id":"t1"})", "started t1 - - -" },
        { R"({"status":"initiated","transfer_id":7})", not_sent },
        { R"({"status":"initiated","transfer_id":"t1 "})", not_sent },
        { R"({"status":"initiated","transfer_id":""})", not_sent },
        { R"({"status":"initiated","transfer_id":null})", not_sent },
        { R"({"status":"initiated","transfer_id":"t1","operation_id":true})", not_sent },
        { R"({"status":"offered","transfer_id":"t1","operation_id":"op1"})", "awaiting_recipient t1 op1 - -" },
        { R"({"status":"offered","transfer_id":"t1","cancelled":true})", not_sent },
        { R"({"status":"offered","transfer_id":"t1","cancelled":"true"})", "awaiting_recipient t1 - - -" },
        { R"({"status":"resource_wait","transfer_id":"t1"})", "resource_wait t1 - - -" },
        { R"({"status":"owner_deferred","transfer_id":"t1"})", "owner_deferred t1 - - -" },
        { R"({"status":"queued","transfer_id":"t1","contact_id":"c1"})", "queued t1 - - -" },
        { R"({"status":"queued","transfer_id":"t1","contact_id":"c1","queued":false})", not_sent },
        { R"({"status":"queued","transfer_id":"t1"})", not_sent },
        { R"({"status":"queued","transfer_id":"t1","contact_id":" c1"})", not_sent },
        { R"({"status":"queued","contact_id":"c1"})", not_sent },
        // A file that stays here carries no ids, whatever the daemon wrote.
        { R"({"status":"local_reference","transfer_id":"t9","operation_id":"op9"})", "on_this_device - - - -" },
        { R"({"status":"local_reference"})", "on_this_device - - - -" },
        { R"({"status":"failed","message":"  ","hint":"Try later."})", not_sent },
        { R"({"status":"failed","hint":"  Try later. "})", "refused: Try later." },
        { R"({"status":"failed","message":5,"hint":"Try later."})", not_sent },
        { R"({"status":"failed","message":" The contact is offline. "})", "refused: The contact is offline." },
        { R"({"status":"Queued","transfer_id":"t1","contact_id":"c1","message":"Not now."})", "refused: Not now." },
        { R"({"transfer_id":"t1"})", not_sent },
        { R"({"status":5,"transfer_id":"t1"})", not_sent },
        { R"({"status":"initiated","transfer_id":"t1","file_name":"  a.txt ","file_size":0})", "started t1 - a.txt 0" },
        { R"({"status":"initiated","transfer_id":"t1","file_name":"  ","file_size":-1})", "started t1 - - -" },
        { R"({"status":"initiated","transfer_id":"t1","file_name":3,"file_size":1.5})", "started t1 - - -" },
        { R"({"status":"initiated","transfer_id":"t1","file_size":"10"})", "started t1 - - -" },
        { R"({"status":"initiated","transfer_id":"t1","file_size":18446744073709551615})",
          "started t1 - - 18446744073709551615" },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed answer tells which row
    // failed.
    for (auto const& c : cases)
        EXPECT_EQ(described(classify_transfer_send_response(parse(c.answer))), c.expected) << c.answer;
    // Valid JSON that is not an object is refused with the same sentence.
    EXPECT_EQ(described(classify_transfer_send_response(parse("[]"))), not_sent);
}

}
}
