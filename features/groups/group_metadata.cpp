/*
 * Carries one room change to an orvik's daemon and answers with it only once the reply proves the
 * change was taken. group_metadata_update finds the orvik's row and passes its record on to
 * group_metadata_update_via_record, which settles the tool name, the room and the arguments before
 * it sends a request. The reply text then goes through acceptance_data, which deals with repeated
 * keys, and read_group_metadata_acceptance, which deals with shape and types, and the values are
 * judged last. A failure at any step returns a sentence as the error, and no state is kept between
 * calls.
 */
#include "features/groups/group_metadata.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "common/json_on_demand.h"

#include <algorithm>
#include <array>
#include <set>

namespace quillmere::features::groups {

namespace {

using namespace std::chrono_literals;

constexpr char kNotAvailable[] = "That room change is not available.";
constexpr char kMismatch[] = "The room change did not match the room you opened. Nothing was changed.";
constexpr char kNotConfirmed[] = "The room didn't confirm the change. Nothing was saved — try again.";

// Only these names ever become part of a route path.
constexpr std::array<std::string_view, 3> kTools = { "group_rename", "group_announcement_set",
                                                     "group_announcement_clear" };
// The order is a contract: the array form of the answer is matched by position, and the reader
// takes index 2 as the revision and index 4 as the recipients. Reordering the names means changing
// those indexes too.
constexpr std::array<char const*, 5> kFields = { "group_id", "state", "revision", "inner_message_id", "recipients" };

// The JSON library stores signed and unsigned integers as separate kinds, so both are tried. A
// signed 4 gives 4, while -1, 4.0 and "4" give nothing.
std::optional<std::uint64_t> unsigned_number(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// The answer's `data`, read so that a key given twice in it leaves it
// unreadable: a tree keeps only one of the two values, and the acceptance
// must not prove a change by whichever came last. The answer's own members
// are read on demand, a key given twice among them refused; an answer the
// on-demand reader refuses is read whole with repeats refused.
std::optional<Json> acceptance_data(std::string_view text)
{
    std::optional<Json> data;
    std::set<std::string, std::less<>> keys;
    common::JsonOnDemand answer(text);
    bool read = answer.read([&](common::JsonPart& root) {
        return root.members([&](std::string_view key, common::JsonPart& value) {
            // A repeated key stops the on-demand read here. The second reading below refuses
            // repeats as well, so such an answer ends with no data.
            if (!keys.emplace(key).second)
                return false;
            Json member;
            // Other members are still parsed, though their value is dropped, so one that can't be
            // read fails the whole read.
            if (key != "data")
                return value.tree(member);
            if (!value.tree(member, common::DuplicateKeys::Refuse))
                return false;
            data = std::move(member);
            return true;
        });
    });
    // A read that succeeds without meeting "data" returns nothing at once; the second reading is
    // for a failed read alone.
    if (read)
        return data;
    // A value captured before the on-demand read failed is not used. The text is parsed again from
    // the start and "data" is taken from that result.
    auto whole = common::read_json(text, common::DuplicateKeys::Refuse);
    if (!whole || !whole->is_object() || !whole->contains("data"))
        return std::nullopt;
    return std::move((*whole)["data"]);
}

}

Json GroupMetadataAcceptance::to_json() const
{
    // The keys are inserted in the order of kFields, and the test compares the dumped text, so a
    // change of order here shows up there.
    Json out = Json::object();
    out["group_id"] = group_id;
    out["state"] = state;
    out["revision"] = revision;
    out["inner_message_id"] = inner_message_id;
    out["recipients"] = recipients;
    return out;
}

std::optional<GroupMetadataAcceptance> read_group_metadata_acceptance(Json const& data)
{
    // Both accepted shapes are reduced to pointers in kFields order, so the type checks below are
    // written once. The pointers refer into data and hold only while it lives.
    std::array<Json const*, 5> values {};
    if (data.is_array()) {
        if (data.size() != kFields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < kFields.size(); ++i)
            values[i] = &data[i];
    } else if (data.is_object()) {
        // Object keys are unique, so a size of five together with finding all five names leaves no
        // room for an extra key.
        if (data.size() != kFields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto found = data.find(kFields[i]);
            if (found == data.end())
                return std::nullopt;
            values[i] = &*found;
        }
    } else {
        return std::nullopt;
    }
    auto revision = unsigned_number(*values[2]);
    auto recipients = unsigned_number(*values[4]);
    // Types are settled before the get calls, which would throw on a value that is not a string.
    if (!values[0]->is_string() || !values[1]->is_string() || !revision || !values[3]->is_string() || !recipients)
        return std::nullopt;
    return GroupMetadataAcceptance { values[0]->get<std::string>(), values[1]->get<std::string>(), *revision,
                                     values[3]->get<std::string>(), *recipients };
}

std::expected<Json, std::string> group_metadata_update_via_record(daemon_link::RegistryRecord const& record,
                                                                  std::string const& group_id,
                                                                  std::string const& tool_name,
                                                                  Json const& arguments)
{
    // The name is compared whole and before it is joined to the route, so "group_rename/x" or
    // "Group_rename" ends here without a request.
    if (std::find(kTools.begin(), kTools.end(), std::string_view(tool_name)) == kTools.end())
        return std::unexpected(std::string(kNotAvailable));
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    // The arguments are sent as they stand, so the room named inside them is the one the daemon
    // reads. It has to equal the checked id, or the change could land in another room.
    if (!arguments.is_object() || common::string_at(arguments, "group_id") != *checked)
        return std::unexpected(std::string(kMismatch));
    auto body = arguments.dump();
    auto answer = daemon_link::request_system_text_typed_with(record, "POST", "/api/v1/tool/" + tool_name, body, 12s,
                                                              false);
    if (!answer)
        return std::unexpected(answer.error().message);
    auto data = acceptance_data(*answer);
    if (!data)
        return std::unexpected(std::string(kNotConfirmed));
    auto acceptance = read_group_metadata_acceptance(*data);
    // A well-formed answer can still fail: with room "g", state "applied" and revision 4 it passes
    // if the message id is not blank, but revision 0 or room "h" is refused. A change that awaits
    // the owner counts as taken.
    if (!acceptance || acceptance->group_id != *checked
        || (acceptance->state != "applied" && acceptance->state != "awaiting_owner") || acceptance->revision == 0
        || daemon_link::is_blank_unicode(acceptance->inner_message_id))
        return std::unexpected(std::string(kNotConfirmed));
    // Rebuilding the answer gives callers one shape: ["g","applied",4,"m",1] comes out as the
    // object with the five named keys.
    return acceptance->to_json();
}

std::expected<Json, std::string> group_metadata_update(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                       std::string const& group_id, std::string const& tool_name,
                                                       Json const& arguments)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(row.error());
    return group_metadata_update_via_record(daemon_link::registry_record_for_projection_bot(*row), group_id, tool_name,
                                            arguments);
}

}
