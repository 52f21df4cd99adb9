/*
 * Runs the `orvik` subcommands and `id`, keeping their data as JSON files under the orvik root.
 * The handlers that change the registry parse their words, then build a Registry, which holds a
 * file lock and the document in memory until the handler returns. They edit that document and save
 * it as a whole, so a refusal on the way leaves orviks.json as it was. Results are JSON on
 * standard output with exit code 0, refusals the same with 1, and usage errors are plain text on
 * standard error with 2.
 */
#include "standin/orvik_cli.h"
#include "standin/conversations.h"
#include "standin/cli.h"
#include "standin/control.h"
#include "standin/worklog.h"
#include "daemon_link/icon_letters/icon_letters.h"
#include "common/env.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::standin {

namespace {

using common::Json;
namespace fs = std::filesystem;

// Published in the catalog as display_name_token, and replaced by the orvik's name when
// create_orvik writes a card.
constexpr char const* kNameToken = "{{display_name}}";

// The stand-in's starter names, tried in order for the first-run orvik.
constexpr char const* kNamePool[] = { "Nova", "Atlas", "Juniper", "Wren", "Orion", "Sable" };

// The preview keys role, ways and boundaries are the ones create_orvik looks up to fill card.json,
// so a renamed key must change in both places.
Json template_entry(char const* id, char const* label, char const* summary, std::string role, char const* ways,
                    char const* boundaries)
{
    Json preview = Json::object();
    preview["role"] = std::move(role);
    preview["ways"] = ways;
    preview["boundaries"] = boundaries;
    Json entry = Json::object();
    entry["id"] = id;
    entry["label"] = label;
    entry["summary"] = summary;
    entry["preview"] = std::move(preview);
    return entry;
}

// default_template_id has to name one of the entries: create_default passes the lookup's result
// straight on, and a miss would quietly make a blank card.
Json template_catalog()
{
    std::string const token = kNameToken;
    Json templates = Json::array();
    templates.push_back(template_entry("generalist", "Generalist", "Takes on whatever the day brings.",
        token + " helps with everyday work: messages, notes and small tasks.",
        "Answers in plain words and checks in before anything that cannot be undone.",
        "No purchases, no messages to strangers without asking first."));
    templates.push_back(template_entry("writer", "Writer", "Drafts, edits and keeps a consistent voice.",
        token + " drafts and edits texts in the owner's voice.", "Shares drafts early and marks open questions.",
        "Publishes nothing without the owner's yes."));
    templates.push_back(template_entry("researcher", "Researcher", "Finds, reads and sums up sources.",
        token + " looks things up and reports what it found, with sources.", "Reports daily.",
        "No purchases, no sign-ups."));
    Json names = Json::array();
    for (auto name : kNamePool)
        names.push_back(name);
    Json catalog = Json::object();
    catalog["schema"] = "quillmere.orvik-templates";
    catalog["version"] = 2;
    catalog["default_template_id"] = "generalist";
    catalog["display_name_token"] = token;
    catalog["templates"] = std::move(templates);
    catalog["default_names"] = std::move(names);
    return catalog;
}

std::optional<Json> template_by_id(std::string const& id)
{
    auto catalog = template_catalog();
    // The match is returned as a copy, since the catalog is gone when the function ends.
    for (auto const& entry : catalog["templates"])
        if (entry["id"] == id)
            return entry;
    return std::nullopt;
}

std::string replace_all(std::string text, std::string const& from, std::string const& to)
{
    // The search resumes after the inserted text, so a name that itself contains the token is not
    // expanded again. `from` must not be empty, or the loop would never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string slug(std::string_view name)
{
    std::string out;
    // Each run of other characters becomes one hyphen, with none at the start, and the loop below
    // strips the one at the end: " Nova One! " gives "nova-one". Text without a plain letter or
    // digit gives an empty string.
    for (char c : common::to_lower_ascii(common::trim(name))) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain)
            out.push_back(c);
        else if (!out.empty() && out.back() != '-')
            out.push_back('-');
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

bool valid_codename(std::string const& id)
{
    // The length test comes first, so front() and back() have a character to read. "a-b" passes,
    // while "ab-", "a--b" and the reserved "router" do not. The id becomes a folder name under
    // "bots", so the character rule below also keeps slashes and dots out of that path.
    if (id.size() < 3 || id.size() > 32 || id.front() < 'a' || id.front() > 'z' || id.back() == '-'
        || id.find("--") != std::string::npos || id == "orvik" || id == "bots" || id == "router")
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

std::string unix_now()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return "unix:" + std::to_string(seconds.count());
}

// A public id as the daemon publishes one: 16 characters of Crockford's
// Base32 alphabet.
std::string new_quillmere_id()
{
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    auto bytes = common::hex_decode(common::random_hex(16)).value_or(std::string(16, '\0'));
    std::string id;
    // Each byte picks one character: 42 % 32 is 10, which is 'A'. As 256 is a multiple of 32, no
    // character is favoured, and the unsigned type keeps the index from going negative.
    for (unsigned char byte : bytes)
        id.push_back(kAlphabet[byte % 32]);
    return id;
}

// Everything a run needs of its words: values in order, flags, options
// with a value. Before "--" a word beginning "--" is an option; after it,
// every word is a value.
struct Words {
    std::vector<std::string> values;
    std::set<std::string> flags;
    std::map<std::string, std::string> options;
};

// `from` skips the subcommand words the caller has already handled. `refusal` is set only when
// nothing is returned.
std::optional<Words> read_words(std::vector<std::string> const& args, std::size_t from,
                                std::set<std::string> const& flags, std::set<std::string> const& valued,
                                std::string& refusal)
{
    Words words;
    bool values_only = false;
    for (std::size_t i = from; i < args.size(); ++i) {
        auto const& word = args[i];
        // Only a double hyphen marks an option, so "-AB" is a value even before "--".
        if (values_only || !word.starts_with("--")) {
            words.values.push_back(word);
        } else if (word == "--") {
            values_only = true;
        } else if (flags.contains(word)) {
            words.flags.insert(word);
        } else if (valued.contains(word) && i + 1 < args.size()) {
            // Stepping i keeps the value from being read again as a word of its own. It is taken
            // whatever it looks like, so "--display-name --json" gives the name "--json". When the
            // option is the last word there is no value, and it is refused below.
            words.options[word] = args[++i];
        } else {
            refusal = "error: unexpected argument '" + word + "' found\n\nUsage: quillmere-agentd orvik <COMMAND>\n";
            return std::nullopt;
        }
    }
    return words;
}

int answer(Json const& value)
{
    write_out(stdout, common::dump_json(value) + "\n");
    return 0;
}

// Also the way to back out: returning this before save() drops whatever was changed in the
// Registry's document.
int refuse(std::string const& message)
{
    Json out = Json::object();
    out["outcome"] = "error";
    out["message"] = message;
    write_out(stdout, common::dump_json(out) + "\n");
    return 1;
}

int usage(std::string const& text)
{
    write_out(stderr, text);
    return 2;
}

// orviks.json under one lock for the whole read-change-write.
class Registry {
public:
    // The order matters: folder, lock, then read. Reading before the lock would let two processes
    // start from the same document, and the later save would lose the other's change.
    Registry()
    {
        std::error_code ignored;
        fs::create_directories(orvik_root(), ignored);
        // The lock sits on a file of its own that save() does not write, so replacing orviks.json
        // leaves it in place. O_CLOEXEC keeps the descriptor out of programs started by exec.
        m_lock = ::open((orvik_root() / ".orviks.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until any other holder is done. Two Registry objects alive in one process would
        // deadlock, because each opens its own descriptor and the second waits for the first.
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        auto text = common::read_file(path());
        auto parsed = text ? common::parse_json(*text) : std::expected<Json, std::string>(std::unexpected(""));
        // A missing file, text that does not parse and JSON of another type all start an empty
        // document, which the next lines give its required fields.
        m_doc = parsed && parsed->is_object() ? *parsed : Json::object();
        if (!m_doc.contains("schema_version"))
            m_doc["schema_version"] = 2;
        // operator[] adds a null for a missing key, so one test covers both missing and wrongly
        // typed. From here on "orviks" is an array, as find() and the appending code need.
        if (!m_doc["orviks"].is_array())
            m_doc["orviks"] = Json::array();
    }
    // Closing the descriptor releases the lock. Handlers return save_and_answer's result while the
    // object is still in scope, so the save happens under the lock.
    ~Registry()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }
    // A copy would close the same descriptor a second time.
    Registry(Registry const&) = delete;
    Registry& operator=(Registry const&) = delete;

    Json& doc() { return m_doc; }
    // The pointer leads into the document, so edits through it are what save() writes. Appending a
    // record can move the others, so do not keep the pointer across that. Null means no such id.
    Json* find(std::string const& id)
    {
        for (auto& record : m_doc["orviks"])
            if (common::string_at(record, "orvik_id") == id)
                return &record;
        return nullptr;
    }
    // Writes the whole document back, so fields this code does not use stay in the file.
    bool save() { return common::write_file_atomically(path(), common::dump_json_pretty(m_doc)).has_value(); }

private:
    static fs::path path() { return orvik_root() / "orviks.json"; }
    int m_lock { -1 };
    Json m_doc;
};

int save_and_answer(Registry& registry, Json const& out)
{
    // Saved before the answer goes out, so success is never reported for a change that did not
    // reach the disk.
    if (!registry.save())
        return refuse("The ORvik list could not be saved.");
    return answer(out);
}

std::string unknown_orvik(std::string const& id) { return "There is no ORvik named " + id + " on this computer."; }

// A new orvik's record and folder: card from its template (empty for a
// blank start), public identity and token.
Json create_orvik(Registry& registry, std::string const& id, std::string const& name,
                  std::optional<Json> const& role_template)
{
    // The caller has already found the id free under the registry's lock. Only the folder's files
    // are written here; the record stays in memory until the caller saves.
    auto folder = orvik_root() / "bots" / id;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // Replaces the mode with read, write and search for the owner alone, since the ipc-token is
    // kept in this folder.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    Json card = Json::object();
    // For the name "Scout", "{{display_name}} looks things up" becomes "Scout looks things up". A
    // blank start still writes all three keys, as empty strings.
    for (char const* section : { "role", "ways", "boundaries" })
        card[section] = role_template ? replace_all((*role_template)["preview"][section].get<std::string>(), kNameToken, name)
                                      : std::string();
    (void)common::write_file_atomically(folder / "card.json", common::dump_json_pretty(card));
    (void)orvik_quillmere_id(folder);
    (void)common::write_file_atomically(folder / "ipc-token", common::random_hex(16) + "\n");

    Json record = Json::object();
    record["orvik_id"] = id;
    record["display_name"] = name;
    // A blank start stores an explicit null, so the key is present in every record made here.
    record["template_origin"] = role_template ? Json((*role_template)["id"]) : Json(nullptr);
    record["data_dir"] = folder.string();
    record["ipc_transport"] = "uds";
    record["ipc_endpoint"] = (folder / "agentd.sock").string();
    record["archived"] = false;
    record["created_at"] = unix_now();
    // The registry gets its own copy. Changing the returned record does not reach the file, which
    // is why add_archived_orvik edits the last array entry instead.
    registry.doc()["orviks"].push_back(record);
    return record;
}

int create(std::vector<std::string> const& args)
{
    std::string refusal;
    auto words = read_words(args, 1, { "--json" }, { "--display-name", "--template" }, refusal);
    if (!words)
        return usage(refusal);
    if (words->values.size() != 1)
        return usage("error: orvik create takes one ORvik id\n");
    auto const& id = words->values[0];
    if (!valid_codename(id))
        return refuse("An ORvik id starts with a letter and uses only lower-case letters, numbers and single hyphens.");
    // Without the option the id doubles as the name. Trimming turns a name of spaces into an empty
    // one, refused next.
    auto name = std::string(common::trim(words->options.contains("--display-name") ? words->options["--display-name"] : id));
    if (name.empty())
        return refuse("Give the new ORvik a name.");
    std::optional<Json> role_template;
    if (words->options.contains("--template")) {
        // Looked up before anything is written, so an unknown template leaves no folder behind.
        role_template = template_by_id(words->options["--template"]);
        if (!role_template)
            return refuse("There is no role template named " + words->options["--template"] + ".");
    }
    // The check for a free id and the new record fall under one lock, so two processes creating
    // the same id cannot both succeed.
    Registry registry;
    if (registry.find(id))
        return refuse("An ORvik named " + id + " already exists on this computer.");
    auto record = create_orvik(registry, id, name, role_template);
    Json out = Json::object();
    out["status"] = "created";
    out["orvik_id"] = id;
    out["display_name"] = name;
    out["template"] = record["template_origin"];
    out["data_dir"] = record["data_dir"];
    return save_and_answer(registry, out);
}

// Only on a root that never had an orvik: one orvik from the starter pool,
// made the default.
int create_default()
{
    Registry registry;
    auto& doc = registry.doc();
    // Archived orviks count here too.
    if (!doc["orviks"].empty()) {
        Json out = Json::object();
        out["status"] = "has_orviks";
        out["orvik_count"] = doc["orviks"].size();
        return answer(out);
    }
    // The mark outlives the records: when the list has been emptied since, the answer is
    // "not_recreated" rather than a second default.
    if (common::bool_at(doc, "default_orvik_created").value_or(false)) {
        Json out = Json::object();
        out["status"] = "not_recreated";
        return answer(out);
    }
    for (auto name : kNamePool) {
        auto id = slug(name);
        // A folder without a record also counts as taken, as create_orvik would overwrite its
        // card.json and ipc-token.
        if (registry.find(id) || fs::exists(orvik_root() / "bots" / id))
            continue;
        auto catalog = template_catalog();
        create_orvik(registry, id, name, template_by_id(catalog["default_template_id"].get<std::string>()));
        // `doc` refers to the registry's own document, so the default, the mark and the new record
        // are saved in one write.
        doc["default_orvik"] = id;
        doc["default_orvik_created"] = true;
        Json out = Json::object();
        out["status"] = "created";
        out["orvik_id"] = id;
        out["display_name"] = name;
        return save_and_answer(registry, out);
    }
    return refuse("Every starter name is already in use here. Create an ORvik from New ORvik instead.");
}

int set_value(std::vector<std::string> const& args)
{
    if (args.size() < 2)
        return usage("error: orvik set needs name, division or icon-letters\n");
    auto const& what = args[1];
    if (what != "name" && what != "division" && what != "icon-letters")
        return usage("error: unrecognized subcommand '" + what + "'\n");
    std::string refusal;
    auto words = read_words(args, 2, { "--json", "--clear" }, {}, refusal);
    if (!words)
        return usage(refusal);
    bool clear = words->flags.contains("--clear");
    if (what == "name" && clear)
        return usage("error: unexpected argument '--clear' found\n");
    // With --clear only the id is left. Given after "--" it is a plain value: "-- nova --clear"
    // has two values and sets the division to the text "--clear".
    if (words->values.size() != (clear ? 1u : 2u))
        return usage("error: orvik set " + what + " takes an ORvik id and " + (clear ? "nothing else" : "a value") + "\n");
    auto const& id = words->values[0];
    Registry registry;
    auto* record = registry.find(id);
    if (!record)
        return refuse(unknown_orvik(id));
    Json out = Json::object();
    if (what == "name") {
        // The daemon keeps names in one normal form: runs of spaces become one.
        std::string name;
        // A space is kept only when the last kept character is not a space: "  Nova   Prime "
        // becomes "Nova Prime".
        for (char c : common::trim(words->values[1]))
            if (c != ' ' || name.empty() || name.back() != ' ')
                name.push_back(c);
        if (name.empty())
            return refuse("A name needs at least one character.");
        // The range covers tabs and the other control characters as well as line breaks. Bytes of
        // non-ASCII UTF-8 are 0x80 or more and pass; as signed chars they would be negative and be
        // refused.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F)
                return refuse("A name cannot contain line breaks.");
        (*record)["display_name"] = name;
        out["status"] = "updated";
        out["orvik_id"] = id;
        out["display_name"] = name;
    } else if (what == "division") {
        // Clearing keeps the key with a null, unlike icon_letters, whose key is removed.
        auto division = clear ? Json(nullptr) : Json(std::string(common::trim(words->values[1])));
        (*record)["division"] = division;
        out["status"] = "updated";
        out["orvik_id"] = id;
        out["division"] = division;
    } else {
        Json letters = nullptr;
        if (!clear) {
            // The same rule the desktop reads the registry with.
            auto saved = daemon_link::icon_letters::validate_icon_letters(words->values[1]);
            if (!saved)
                return refuse(saved.error());
            // The validated form is kept, which can differ from what was typed: " ab1 " is saved
            // as "AB1".
            letters = *saved;
        }
        if (letters.is_null())
            record->erase("icon_letters");
        else
            (*record)["icon_letters"] = letters;
        out["status"] = "saved";
        out["orvik_id"] = id;
        out["icon_letters"] = letters;
    }
    return save_and_answer(registry, out);
}

int archive_or_default(std::vector<std::string> const& args)
{
    auto const& what = args[0];
    std::string refusal;
    auto words = read_words(args, 1, { "--json" }, {}, refusal);
    if (!words)
        return usage(refusal);
    if (words->values.size() != 1)
        return usage("error: orvik " + what + " takes one ORvik id\n");
    auto const& id = words->values[0];
    Registry registry;
    auto* record = registry.find(id);
    if (!record)
        return refuse(unknown_orvik(id));
    // The two refusals below work as a pair: the default cannot be archived and an archived orvik
    // cannot become the default, so these commands never leave an archived default.
    bool is_default = common::string_at(registry.doc(), "default_orvik") == id;
    bool archived = common::bool_at(*record, "archived").value_or(false);
    Json out = Json::object();
    if (what == "archive") {
        if (is_default)
            return refuse(id + " is the default ORvik. Make another ORvik the default before archiving this one.");
        (*record)["archived"] = true;
        (*record)["archived_at"] = unix_now();
        out["status"] = "archived";
    } else if (what == "unarchive") {
        (*record)["archived"] = false;
        // Erasing a missing key does nothing, so unarchiving an orvik that was not archived
        // succeeds as well.
        record->erase("archived_at");
        out["status"] = "unarchived";
    } else {
        if (archived)
            return refuse(id + " is archived. Bring it back before making it the default.");
        registry.doc()["default_orvik"] = id;
        out["status"] = "saved";
        out["default_orvik"] = id;
    }
    out["orvik_id"] = id;
    return save_and_answer(registry, out);
}

}

std::string orvik_quillmere_id(fs::path const& data_dir)
{
    auto path = data_dir / "identity.json";
    // Any break in this chain, whether no file, bad JSON or no string id, falls through to a new
    // identity that replaces the file. Otherwise the stored id is returned and nothing is written.
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            if (auto id = common::string_at(*parsed, "quillmere_id"))
                return *id;
    Json identity = Json::object();
    // Random hex of its own; no key pair is made here to go with it.
    identity["pubkey_hex"] = common::random_hex(32);
    identity["quillmere_id"] = new_quillmere_id();
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    (void)common::write_file_atomically(path, common::dump_json_pretty(identity));
    return identity["quillmere_id"].get<std::string>();
}

int run_id_command(std::vector<std::string> const& args)
{
    // The whole list is compared, so a repeated --json or any further word is a usage error.
    if (args != std::vector<std::string> { "--json" }) {
        write_out(stderr, "error: unexpected argument\n\nUsage: quillmere-agentd id --json\n");
        return 2;
    }
    auto data_dir = common::env_nonempty("QUILLMERE_DATA_DIR");
    if (!data_dir) {
        write_out(stderr, "error: QUILLMERE_DATA_DIR is required to read an identity\n");
        return 2;
    }
    write_out(stdout, common::dump_json(Json { { "quillmere_id", orvik_quillmere_id(*data_dir) } }) + "\n");
    return 0;
}

std::optional<Json> add_archived_orvik(std::string const& wanted_id, std::string const& name)
{
    Registry registry;
    auto id = wanted_id;
    // The first free suffix wins: with "scout" and "scout-2" taken, the id is "scout-3". The lock
    // held by `registry` keeps it free until the save.
    for (int n = 2; registry.find(id); ++n)
        id = wanted_id + "-" + std::to_string(n);
    create_orvik(registry, id, name, std::nullopt);
    // The record just appended. It is changed in place so that save() includes the archive mark
    // and time.
    auto& stored = registry.doc()["orviks"].back();
    stored["archived"] = true;
    stored["archived_at"] = unix_now();
    if (!registry.save())
        return std::nullopt;
    // Copied into the result before `registry` and its document are destroyed.
    return stored;
}

int run_orvik_command(std::vector<std::string> const& args)
{
    if (args.empty())
        return usage("error: 'quillmere-agentd orvik' requires a subcommand\n\nUsage: quillmere-agentd orvik <COMMAND>\n");
    auto const& what = args[0];
    // The handlers get the list with the subcommand still first, so their own words start at index
    // 1, or 2 for `set`. templates and create-default do not look at further words and answer JSON
    // with or without --json.
    if (what == "conversations")
        return run_orvik_conversations(args);
    if (what == "templates")
        return answer(template_catalog());
    if (what == "worklog" || what == "shift-digest")
        return run_worklog_command(args);
    if (what == "create")
        return create(args);
    if (what == "create-default")
        return create_default();
    if (what == "set")
        return set_value(args);
    if (what == "archive" || what == "unarchive" || what == "default")
        return archive_or_default(args);
    return usage("error: unrecognized subcommand '" + what + "'\n\nUsage: quillmere-agentd orvik <COMMAND>\n");
}

}
