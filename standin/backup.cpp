/*
 * Answers the backup tools in two turns and the backup command line in one run, with open_backup
 * as the check both share. A first turn vets the password, and for a restore the file, then parks
 * the arguments in the data folder's pending file under a fresh id. The confirm takes that entry
 * out, compares password hashes and does the work, so the pending file is what links the turns.
 * The command line goes from its words to open_backup and on to a preview or a new archived
 * record.
 */
#include "standin/backup.h"
#include "standin/store.h"
#include "standin/cli.h"
#include "standin/control.h"
#include "standin/orvik_cli.h"
#include "common/files.h"
#include "common/text.h"

#include <chrono>
#include <unistd.h>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// Used by both the password check and the announced policy, so the minimum a client reads is the
// one enforced.
constexpr std::size_t kMinimumCharacters = 12;
// first_turn puts this before each id it makes, and backup_tool claims a confirm by it; the two
// must keep using the same prefix.
constexpr char kPendingPrefix[] = "bk-";
// The backup file and the coverage both take their journal count from here, so an export's answer
// agrees with what it wrote.
constexpr int kJournalEntries = 3;

fs::path pending_path(fs::path const& data_dir) { return data_dir / "standin-backup-pending.json"; }

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, which have the form
// 10xxxxxx. "é" is C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so its two bytes
// give 1.
std::size_t code_points(std::string const& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// A refusal before it is bound to an output: the tools send both message and data, while the
// command line prints the message alone.
struct BackupRefusal {
    std::string message;
    Json data;
};

// `field` names the argument at fault; when it is null the key is left out of the data rather than
// sent as null.
BackupRefusal refusal(std::string message, char const* code, char const* field = nullptr)
{
    Json data = Json::object();
    data["error_code"] = code;
    if (field)
        data["field"] = field;
    return { std::move(message), std::move(data) };
}

// Returns nullopt when the password is acceptable. Empty is tested before short so that each has
// its own error code: no characters is "missing", 11 is "too short", 12 passes.
std::optional<BackupRefusal> password_refusal(std::string const& password)
{
    if (password.empty())
        return refusal("A backup password is required.", "backup_password_missing", "password");
    if (code_points(password) < kMinimumCharacters) {
        auto out = refusal("The backup password is too short.", "backup_password_too_short", "password");
        out.data["minimum_characters"] = kMinimumCharacters;
        return out;
    }
    return std::nullopt;
}

// The data folder's scripted refusal, when a test set one.
std::optional<BackupRefusal> scripted_fault(fs::path const& data_dir)
{
    auto fault = read_object(data_dir / "backup-fault.json");
    if (!common::string_at(fault, "error_code"))
        return std::nullopt;
    // The message goes beside the data, with a default when the file gives none. Just the four
    // keys below are copied, so anything else in the fault file stays out of the answer.
    BackupRefusal out { common::string_at(fault, "message").value_or("The backup could not be made."), Json::object() };
    for (auto key : { "error_code", "field", "minimum_characters", "megabytes_short" })
        if (fault.contains(key))
            out.data[key] = fault[key];
    return out;
}

BackupToolAnswer rpc_refusal(BackupRefusal const& refused)
{
    return { Json { { "code", -32000 }, { "message", refused.message }, { "data", refused.data } }, true };
}

// The stand-in's file: readable, its own format, and opened by this password.
std::expected<Json, BackupRefusal> open_backup(std::string const& file, std::string const& password)
{
    auto text = common::read_file(file);
    if (!text)
        return std::unexpected(refusal("That backup file could not be read.", "backup_file_not_readable", "backup_file"));
    // Unparsable text, JSON that is not an object and a wrong or absent format all count as one
    // kind of damage. The format is looked up last because it needs a parsed object.
    auto parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object() || common::string_at(*parsed, "format") != "standin-backup")
        return std::unexpected(refusal("That backup file is damaged.", "backup_file_damaged", "backup_file"));
    // A backup without a password hash is refused here too, since an absent value never equals the
    // computed hash.
    if (common::string_at(*parsed, "password_sha256") != common::sha256_hex(password))
        return std::unexpected(refusal("That password does not open this backup.", "backup_password_mismatch", "password"));
    return *parsed;
}

// Excluded categories are listed with included false instead of being dropped, so a reader can
// tell what was left behind. With the journal the entry count is 3, without it 0.
Json coverage(bool include_journal)
{
    return Json::array({ Json { { "category", "conversations" }, { "included", true } },
                         Json { { "category", "journal" }, { "included", include_journal }, { "entries", include_journal ? kJournalEntries : 0 } },
                         Json { { "category", "linked_devices" }, { "included", false } } });
}

// Falls back to the id itself when the registry has no list, no record for this orvik, or a record
// without a display name.
std::string display_name_of(std::string const& orvik)
{
    auto registry = read_object(orvik_root() / "orviks.json");
    if (registry.contains("orviks") && registry["orviks"].is_array())
        for (auto const& record : registry["orviks"])
            if (common::string_at(record, "orvik_id") == orvik)
                return common::string_at(record, "display_name").value_or(orvik);
    return orvik;
}

// Runs after a matching confirm, so the password has already passed the length rule in the first
// turn and is not checked again here.
BackupToolAnswer export_backup(fs::path const& data_dir, std::string const& orvik, Json const& args)
{
    auto password = common::string_at(args, "password").value_or("");
    auto dest = common::string_at(args, "dest_dir");
    fs::path folder = dest ? fs::path(*dest) : data_dir / "backups";
    // Only the default folder is created on demand. A folder the caller names must already exist,
    // or the check below refuses it. A failed creation is ignored because that same check catches
    // it.
    if (!dest) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    }
    if (!fs::is_directory(folder) || ::access(folder.c_str(), W_OK) != 0)
        return rpc_refusal(refusal("That folder cannot take a backup.", "backup_destination_unusable", "destination"));
    bool journal = common::bool_at(args, "include_journal").value_or(false);
    Json backup = Json::object();
    backup["format"] = "standin-backup";
    backup["orvik_id"] = orvik;
    backup["display_name"] = display_name_of(orvik);
    // The id is derived from the orvik id alone, so repeated exports of one orvik carry the same
    // value: "qm-" plus the first 24 of the hash's 64 hex digits, 27 characters in all.
    backup["canonical_id"] = "qm-" + common::sha256_hex(orvik).substr(0, 24);
    backup["created_at"] = now_seconds();
    // The file keeps the hash, not the password; open_backup compares against it later.
    backup["password_sha256"] = common::sha256_hex(password);
    backup["contacts_count"] = 2;
    backup["messages_count"] = 5;
    backup["include_journal"] = journal;
    backup["journal_entries"] = journal ? kJournalEntries : 0;
    // The random part lets several exports of one orvik lie side by side in the same folder.
    auto path = folder / (orvik + "-" + common::random_hex(4) + ".quillmere-backup");
    if (!common::write_file_atomically(path, common::dump_json_pretty(backup)))
        return rpc_refusal(refusal("That folder cannot take a backup.", "backup_destination_unusable", "destination"));
    Json payload = Json::object();
    payload["status"] = "exported";
    payload["path"] = path.string();
    payload["coverage"] = coverage(journal);
    return { payload, false };
}

// Reports an outcome computed from the backup's own fields and changes no stored data. A backup
// with include_journal true and journal_entries 3 answers restored 3; with include_journal false
// it answers 0 whatever the count says.
BackupToolAnswer restore_backup(Json const& backup)
{
    bool journal = common::bool_at(backup, "include_journal").value_or(false);
    auto entries = common::integer_at(backup, "journal_entries").value_or(0);
    Json outcome = Json { { "included", journal }, { "archived", 0 }, { "restored", journal ? entries : 0 },
                          { "already_here", 0 }, { "conflicts", 0 }, { "contact_unresolved", 0 } };
    return { Json { { "status", "restored" }, { "journal", outcome } }, false };
}

// Refuses what it can before asking for a confirmation, so a bad password or an unusable file
// leaves no pending entry. An export's destination is not looked at until the confirm.
BackupToolAnswer first_turn(fs::path const& data_dir, std::string const& tool, Json const& args)
{
    auto password = common::string_at(args, "password").value_or("");
    if (auto refused = password_refusal(password))
        return rpc_refusal(*refused);
    if (tool == "backup_restore") {
        auto file = common::string_at(args, "file_path").value_or("");
        if (auto opened = open_backup(file, password); !opened)
            return rpc_refusal(opened.error());
    }
    auto id = kPendingPrefix + common::random_hex(8);
    {
        // The lock covers the read, the insertion and the write as one step; otherwise two first
        // turns at once could each write back a copy lacking the other's entry.
        ControlLock lock;
        auto pending = read_object(pending_path(data_dir));
        Json kept = args;
        // The password is taken out before the arguments reach the disk. Only its hash is stored,
        // which is why the answer lists "password" among the arguments to supply again.
        kept.erase("password");
        pending[id] = Json { { "tool", tool }, { "arguments", kept }, { "password_sha256", common::sha256_hex(password) } };
        (void)common::write_file_atomically(pending_path(data_dir), common::dump_json(pending));
    }
    Json payload = Json::object();
    payload["state"] = "awaiting_user_confirmation";
    payload["pending_confirmation_id"] = id;
    payload["resupply_args_on_confirm"] = Json::array({ "password" });
    payload["summary"] = tool == "backup_export" ? "Export an encrypted backup of this ORvik."
                                                 : "Replace this ORvik from the backup.";
    return { payload, false };
}

// Second turn: takes the pending entry, proves the password is the same one, then replays the
// stored arguments through the tool that was first asked for.
BackupToolAnswer confirm(fs::path const& data_dir, std::string const& orvik, std::string const& id, Json const& args)
{
    Json entry;
    {
        // This scope ends before the export or restore starts, so the lock is held just for the
        // change to the pending file.
        ControlLock lock;
        auto pending = read_object(pending_path(data_dir));
        if (!pending.contains(id))
            return rpc_refusal(refusal("That confirmation is no longer pending.", "unknown_pending_confirmation"));
        entry = pending[id];
        // The entry is removed before the password is compared, so an id can be used once whatever
        // the outcome. After a wrong password the caller must begin again with a first turn.
        pending.erase(id);
        (void)common::write_file_atomically(pending_path(data_dir), common::dump_json(pending));
    }
    auto password = common::string_at(args, "password").value_or("");
    // A confirm without a password hashes the empty string. That cannot match, because first_turn
    // refuses empty passwords before storing a hash.
    if (common::sha256_hex(password) != common::string_at(entry, "password_sha256"))
        return rpc_refusal(refusal("The confirmation must carry the same password.", "backup_password_missing", "password"));
    // Tool and arguments come from the stored entry, not from the confirm, so a confirm cannot
    // alter what was agreed to; it contributes only the password.
    Json call = entry["arguments"];
    call["password"] = password;
    if (entry["tool"] == "backup_export")
        return export_backup(data_dir, orvik, call);
    // The file is opened afresh because it may have been moved, damaged or replaced since the
    // first turn checked it.
    auto opened = open_backup(common::string_at(call, "file_path").value_or(""), password);
    if (!opened)
        return rpc_refusal(opened.error());
    return restore_backup(*opened);
}

// ---- command line ----

int answer(Json const& value)
{
    write_out(stdout, common::dump_json(value) + "\n");
    return 0;
}

// Exit code 1 means the command was understood but refused; wrong usage is answered with 2
// elsewhere.
int fail(std::string const& message)
{
    write_out(stderr, common::dump_json(Json { { "message", message } }) + "\n");
    return 1;
}

// The journal is the one optional category, matching the include_journal choice of an export.
// Linked devices are listed apart, under what a backup never carries.
Json policy()
{
    Json categories = Json::array({
        Json { { "id", "identity" }, { "consent_en", "the ORvik's identity and role card" }, { "optional", false }, { "label_en", "Identity" } },
        Json { { "id", "conversations" }, { "consent_en", "its contacts and conversations" }, { "optional", false }, { "label_en", "Conversations" } },
        Json { { "id", "journal" }, { "consent_en", "its Journal" }, { "optional", true }, { "label_en", "Journal" } },
    });
    Json never = Json::array({ Json { { "id", "linked_devices" }, { "label_en", "linked phones" } } });
    return Json { { "password", Json { { "minimum_characters", kMinimumCharacters }, { "minimum_strength_score", 2 } } },
                  { "categories", categories }, { "never_carried", never } };
}

// The registry's records, for conflicts and free names.
Json registry_records()
{
    auto registry = read_object(orvik_root() / "orviks.json");
    return registry.contains("orviks") && registry["orviks"].is_array() ? registry["orviks"] : Json::array();
}

// Backup of "a" gives "a-restored"; a backup that names no orvik gives "orvik-restored".
std::string suggested_id(Json const& backup) { return common::string_at(backup, "orvik_id").value_or("orvik") + "-restored"; }

// Lists registry records that clash with the backup's own id or with the suggested one. For a
// backup of "a" and a registry holding "a" and "a-restored", the result is identity_already_here
// for the first and name_taken for the second. An empty array means no clash.
Json conflicts_for(Json const& backup)
{
    Json out = Json::array();
    auto source = common::string_at(backup, "orvik_id").value_or("");
    auto suggestion = suggested_id(backup);
    for (auto const& record : registry_records()) {
        auto id = common::string_at(record, "orvik_id").value_or("");
        if (id == source)
            out.push_back(Json { { "kind", "identity_already_here" }, { "orvik_id", id },
                                 { "active", !common::bool_at(record, "archived").value_or(false) },
                                 { "display_name", common::string_at(record, "display_name").value_or(id) } });
        if (id == suggestion)
            out.push_back(Json { { "kind", "name_taken" }, { "orvik_id", id } });
    }
    return out;
}

struct CliWords {
    std::string file;
    std::optional<std::string> orvik;
    std::optional<std::string> display_name;
    bool password_stdin { false };
    bool json { false };
};

// Returns nullopt for any word it does not know. Whether the required flags were given is left to
// preview_or_restore.
std::optional<CliWords> read_cli_words(std::vector<std::string> const& args)
{
    CliWords words;
    // Starts at 1 because args[0] is the subcommand.
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto const& word = args[i];
        // An option that needs a value but stands last falls through to the final branch and is
        // rejected. In {"preview", "--json", "--file"}, i is 2 and size 3, so has_value is false.
        bool has_value = i + 1 < args.size();
        if (word == "--json")
            words.json = true;
        else if (word == "--password-stdin")
            words.password_stdin = true;
        else if (word == "--file" && has_value)
            words.file = args[++i];
        else if (word == "--orvik" && has_value)
            words.orvik = args[++i];
        else if (word == "--display-name" && has_value)
            words.display_name = args[++i];
        else
            return std::nullopt;
    }
    return words;
}

// Shares parsing, usage errors and the opening of the file between both subcommands, then splits.
// Wrong usage returns 2, and a file or password that open_backup refuses returns 1.
int preview_or_restore(std::vector<std::string> const& args, std::string const& input)
{
    auto words = read_cli_words(args);
    if (!words || !words->json || !words->password_stdin || words->file.empty()) {
        write_out(stderr, "error: unexpected argument\n\nUsage: quillmere-agentd backup " + args[0] + " --file <FILE> --password-stdin --json\n");
        return 2;
    }
    // Standard input is taken whole as the password, with nothing trimmed here, so it must match
    // the exported password byte for byte.
    auto opened = open_backup(words->file, input);
    if (!opened)
        return fail(opened.error().message);
    auto const& backup = *opened;
    bool journal = common::bool_at(backup, "include_journal").value_or(false);
    if (args[0] == "preview") {
        Json categories = Json::array({ "voice_messages" });
        if (journal)
            categories.push_back("journal");
        Json archive = Json { { "identity_present", true },
                              { "source_display_name", backup["display_name"] },
                              { "source_canonical_id", backup["canonical_id"] },
                              { "created_at", backup["created_at"] },
                              { "agent_version", "0.0.0-standin" },
                              { "schema_version", 1 },
                              { "contacts_count", backup["contacts_count"] },
                              { "messages_count", backup["messages_count"] },
                              { "voice_asset_count", 0 },
                              { "categories", categories },
                              { "coverage", coverage(journal) } };
        return answer(Json { { "archive", archive }, { "conflicts", conflicts_for(backup) },
                             { "suggested_orvik_id", suggested_id(backup) } });
    }
    auto name = words->display_name.value_or(common::string_at(backup, "display_name").value_or("Restored ORvik"));
    // Conflicts are gathered before the new record is added. Afterwards a record stored under the
    // suggested id would show up as name_taken against itself.
    auto retire = conflicts_for(backup);
    auto record = add_archived_orvik(words->orvik.value_or(suggested_id(backup)), name);
    if (!record)
        return fail("The ORvik list could not be saved.");
    Json journal_outcome = Json { { "included", journal }, { "archived", 0 },
                                  { "restored", common::integer_at(backup, "journal_entries").value_or(0) },
                                  { "already_here", 0 }, { "conflicts", 0 }, { "contact_unresolved", 0 } };
    // The receipt says active false because the orvik is added as archived; `retire_first` carries
    // the conflicts found before the addition.
    Json receipt = Json { { "orvik_id", (*record)["orvik_id"] }, { "display_name", name }, { "active", false },
                          { "identity_restored", true }, { "contacts_restored", backup["contacts_count"] },
                          { "messages_restored", backup["messages_count"] }, { "retire_first", retire },
                          { "journal", journal_outcome } };
    return answer(Json { { "status", "restored" }, { "receipt", receipt } });
}

}

std::optional<BackupToolAnswer> backup_tool(fs::path const& data_dir, std::string const& orvik, std::string const& tool,
                                            Json const& arguments)
{
    // Arguments that are not an object become an empty one, so the lookups below find nothing and
    // end in the ordinary refusals.
    Json args = arguments.is_object() ? arguments : Json::object();
    if (tool == "confirm") {
        auto id = common::string_at(args, "pending_confirmation_id").value_or("");
        // A confirm is shared with other tools, so an id without this prefix is handed back as
        // nullopt instead of being refused.
        if (!id.starts_with(kPendingPrefix))
            return std::nullopt;
        return confirm(data_dir, orvik, id, args);
    }
    if (tool != "backup_export" && tool != "backup_restore")
        return std::nullopt;
    // Confirms have returned by now, so a scripted fault meets first turns only, ahead of the
    // password and file checks.
    if (auto fault = scripted_fault(data_dir))
        return rpc_refusal(*fault);
    return first_turn(data_dir, tool, args);
}

// Tells a missing subcommand from an unknown one by message; both return 2. args[0] is read only
// after the empty case has left.
int run_backup_command(std::vector<std::string> const& args, std::string const& input)
{
    if (args.empty()) {
        write_out(stderr, "error: 'quillmere-agentd backup' requires a subcommand\n");
        return 2;
    }
    if (args[0] == "policy")
        return answer(policy());
    if (args[0] == "preview" || args[0] == "restore-new")
        return preview_or_restore(args, input);
    write_out(stderr, "error: unrecognized subcommand '" + args[0] + "'\n\nUsage: quillmere-agentd backup <COMMAND>\n");
    return 2;
}

}
