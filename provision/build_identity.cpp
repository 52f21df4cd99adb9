/*
 * Turns the text a daemon prints for --version into an identity that can be compared, and ranks
 * such identities. The text goes from binary_identity, which spawns the copy, through
 * parse_build_identity and parse_git_sha, and relation_to then weighs the numbers first, the
 * pre-release next and the git revision last. The functions that take lists of versions use the
 * same parser and comparison, and pass over strings that do not parse. Hashing a file is a
 * separate path that ignores version text. Nothing here keeps state between calls.
 */
#include "provision/build_identity.h"
#include "provision/helper_outcome.h"
#include "common/process.h"
#include "common/sha256.h"
#include "common/text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere::provision {

namespace {

std::vector<std::string_view> tokens(std::string_view text) { return common::split_unicode_whitespace(text); }

// Takes decimal digits and nothing else, so empty text or a sign gives nullopt. Leading zeros pass
// ("002" is 2), while 18446744073709551616 is one past the 64-bit range and is refused by
// from_chars.
std::optional<std::uint64_t> digits_u64(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int compare_pre_release(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    if (a.empty() && b.empty())
        return 0;
    // A release outranks its own pre-releases, so the side with no parts is the newer one: 1.0.0
    // is newer than 1.0.0-rc.1.
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        auto na = digits_u64(a[i]);
        auto nb = digits_u64(b[i]);
        // Two numeric parts compare by value, which puts beta.2 before beta.11; as text they would
        // sort the other way.
        if (na && nb) {
            if (*na != *nb)
                return *na < *nb ? -1 : 1;
        } else if (na) {
            // A number ranks below a word, so alpha.1 is older than alpha.beta.
            return -1;
        } else if (nb) {
            return 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // The shared parts are equal, so the longer list is the newer one: alpha is older than
    // alpha.1.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

}

std::string BuildIdentity::version() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

BuildRelation BuildIdentity::relation_to(BuildIdentity const& other) const
{
    // The first field that differs settles the order, and the later ones are not looked at: 1.10.0
    // is newer than 1.9.9 by its minor number alone.
    int order = 0;
    if (major != other.major)
        order = major < other.major ? -1 : 1;
    else if (minor != other.minor)
        order = minor < other.minor ? -1 : 1;
    else if (patch != other.patch)
        order = patch < other.patch ? -1 : 1;
    else
        order = compare_pre_release(pre_release, other.pre_release);
    if (order < 0)
        return BuildRelation::Older;
    if (order > 0)
        return BuildRelation::Newer;
    // Revisions have no order, so they matter just when the versions are equal. If either side
    // lacks one the answer is Same. Whole strings are compared, so a short and a long form of one
    // revision count as Diverged.
    if (git_sha && other.git_sha && *git_sha != *other.git_sha)
        return BuildRelation::Diverged;
    return BuildRelation::Same;
}

std::optional<std::string> parse_git_sha(std::string_view text)
{
    auto words = tokens(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto word = words[i];
        while (!word.empty() && word.front() == '(')
            word.remove_prefix(1);
        // The first word "git", with any opening brackets removed, settles the result: if what
        // follows it is missing or not hex, the search does not go on to a later "git".
        if (word != "git")
            continue;
        if (i + 1 >= words.size())
            return std::nullopt;
        auto candidate = words[i + 1];
        // Brackets are stripped before commas, in one pass each. "abc1234)" becomes abc1234, but
        // "abc1234)," keeps its bracket and fails the hex check below.
        while (!candidate.empty() && candidate.back() == ')')
            candidate.remove_suffix(1);
        while (!candidate.empty() && candidate.back() == ',')
            candidate.remove_suffix(1);
        candidate = common::trim(candidate);
        if (candidate.empty())
            return std::nullopt;
        std::string out;
        for (char c : candidate) {
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex)
                return std::nullopt;
            // Lower case is the stored form, so 3F2A9C1 and 3f2a9c1 compare as equal in
            // relation_to.
            out.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        }
        return out;
    }
    return std::nullopt;
}

std::optional<BuildIdentity> parse_build_identity(std::string_view text)
{
    std::optional<std::string_view> token;
    // The version is the first word that starts with a digit, which skips a program name in front
    // of it; "v1.2.3" does not qualify.
    for (auto word : tokens(text))
        if (word.front() >= '0' && word.front() <= '9') {
            token = word;
            break;
        }
    if (!token)
        return std::nullopt;
    // Build metadata is cut off before the dash is looked for, so a dash inside it cannot start a
    // pre-release. "1.4.0-rc.2+build.9" leaves core "1.4.0" and pre-release "rc.2".
    auto rest = token->substr(0, token->find('+'));
    auto dash = rest.find('-');
    auto core = rest.substr(0, dash);
    auto pre = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    for (;;) {
        auto dot = core.find('.', start);
        auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        auto value = digits_u64(part);
        if (!value)
            return std::nullopt;
        numbers.push_back(*value);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (numbers.size() != 3)
        return std::nullopt;
    BuildIdentity identity;
    identity.major = numbers[0];
    identity.minor = numbers[1];
    identity.patch = numbers[2];
    // A trailing dash as in "1.2.3-" counts as no pre-release. Empty parts between dots are kept:
    // "alpha..1" gives alpha, an empty part and 1.
    if (!pre.empty()) {
        std::size_t from = 0;
        for (;;) {
            auto dot = pre.find('.', from);
            identity.pre_release.emplace_back(pre.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
            if (dot == std::string_view::npos)
                break;
            from = dot + 1;
        }
    }
    identity.git_sha = parse_git_sha(text);
    return identity;
}

std::expected<BuildIdentity, std::string> binary_identity(std::filesystem::path const& path,
                                                          std::chrono::milliseconds limit)
{
    common::ProcessSpec spec;
    spec.program = path.string();
    spec.args = { "--version" };
    spec.timeout = limit;
    spec.output_limit = 1u << 20;
    auto run = common::run_process_typed(spec);
    if (!run)
        return std::unexpected("spawn " + path.string() + " --version: " + run.error().reason());
    // A copy that never answers is killed at the limit, not waited on for ever.
    if (run->timed_out)
        return std::unexpected("spawn " + path.string() + " --version: did not finish within "
                               + std::to_string(limit.count() / 1000) + "s");
    // Invalid UTF-8 is replaced before the text is split, and again below for the error message.
    auto parsed = parse_build_identity(common::replace_invalid_utf8(run->out));
    if (!parsed)
        return std::unexpected("unparseable version output: " + std::string(common::trim(common::replace_invalid_utf8(run->out))));
    return *parsed;
}

std::expected<std::array<unsigned char, 32>, std::string> runtime_digest(std::filesystem::path const& path)
{
    auto failure = [&] { return std::unexpected("could not read runtime bytes at " + path.string()); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure();
    common::Sha256 hasher;
    std::vector<unsigned char> chunk(common::kHashReadSize);
    for (;;) {
        auto got = ::read(fd, chunk.data(), chunk.size());
        // A read interrupted by a signal is tried again; any other error closes the descriptor and
        // fails the whole digest.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return failure();
        }
        if (got == 0)
            break;
        hasher.update(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return hasher.finish();
}

ReportedRuntimes classify_reported_runtimes(std::vector<std::string> const& versions, BuildIdentity const& reference)
{
    auto outcome = ReportedRuntimes::None;
    for (auto const& text : versions) {
        auto identity = parse_build_identity(text);
        if (!identity)
            continue;
        switch (identity->relation_to(reference)) {
        // One older runtime decides the result at once, whatever else is in the list. Otherwise
        // Newer wins over Equal in any order, and Diverged falls under default, so it counts as
        // Equal.
        case BuildRelation::Older:
            return ReportedRuntimes::Older;
        case BuildRelation::Newer:
            outcome = ReportedRuntimes::Newer;
            break;
        default:
            if (outcome != ReportedRuntimes::Newer)
                outcome = ReportedRuntimes::Equal;
        }
    }
    return outcome;
}

std::vector<std::string> runtimes_older_than(std::vector<std::string> const& versions, BuildIdentity const& reference)
{
    std::vector<std::string> out;
    for (auto const& text : versions)
        if (auto identity = parse_build_identity(text); identity && identity->relation_to(reference) == BuildRelation::Older)
            out.push_back(text);
    return out;
}

ObservedRuntimes observe_reported_runtimes(std::filesystem::path const& agentd)
{
    auto answer = run_setup_helper_bounded(agentd, std::nullopt);
    if (!answer) {
        std::fprintf(stderr, "[provision] runtime version probe unavailable: %s\n", answer.error().c_str());
        return {};
    }
    return { answer->running_versions, answer->search_path_versions };
}

}
