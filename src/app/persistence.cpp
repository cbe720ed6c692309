/*
 * Keeps a fixed set of JSON documents, one file per key, under the `state` directory of the home.
 * Loads and saves first resolve the key through one table, so an unknown key fails before a
 * document file is touched. Saves meet in one function that checks the size, makes the directory
 * private and replaces the file atomically, while a failed load moves the file out of the way.
 * SavedDocuments puts a mutex per key around this and remembers the serialized elements of the
 * last list saved with a revision, replacing that memory only after the write has succeeded.
 */
#include "app/persistence.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "app/companions.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/time.h"

namespace persistence {

namespace {

using core::files::system_error_text;

// `limit` counts bytes of serialized text: loads compare it with the file size, saves with the
// total length of the pieces to be written.
struct Document {
    std::string_view key;
    std::string_view file;
    std::size_t limit;
};

// A document's position here is also its slot in SavedDocuments::m_slots, so the array sizes here
// and there must grow together. The conversations limit is 24 MiB (24 * 1'048'576 = 25'165'824).
constexpr std::array<Document, 6> kDocuments{{
    {"activity", "activity.json", 2'097'152},
    {"chat-drafts", "chat-drafts.json", 2'097'152},
    {"chat-notifications", "chat-notifications.json", 65'536},
    {"conversations", "conversations.json", 25'165'824},
    {"hidden-sessions", "hidden-sessions.json", 2'097'152},
    {"legal-consent", "legal-consent.json", 4'096},
}};

std::string too_large(std::string_view key) {
    return "persisted " + std::string(key) + " state exceeds its size limit";
}

// A template because the same rule serves both the plain and the ordered JSON type. Each member's
// type is tested before its value is read, so input of the wrong shape gives false rather than an
// error.
template <typename J> bool consent_acknowledges_notice(const J& value) {
    if (!value.is_object())
        return false;
    auto acknowledgements = value.find("acknowledgements");
    if (acknowledgements == value.end() || !acknowledgements->is_object())
        return false;

    const OrderedJson& current = notice();
    auto version = value.find("version");
    if (version == value.end() || !version->is_string() ||
        version->template get_ref<const std::string&>() !=
            current["version"].template get_ref<const std::string&>()) {
        return false;
    }
    // The time only has to parse; it is not compared with the clock or with the notice.
    auto accepted_at = value.find("acceptedAt");
    if (accepted_at == value.end() || !accepted_at->is_string() ||
        !core::time::parse_rfc3339(accepted_at->template get_ref<const std::string&>())) {
        return false;
    }
    const auto& required = current["acknowledgements"];
    // Equal sizes together with the loop below leave no room for extra ids: if the notice asks for
    // two, an object with those two and a third has size 3 and is refused here.
    if (acknowledgements->size() != required.size())
        return false;
    for (const auto& item : required) {
        auto given = acknowledgements->find(item["id"].template get_ref<const std::string&>());
        if (given == acknowledgements->end() || !given->is_boolean() || !given->template get<bool>())
            return false;
    }
    return true;
}

} // namespace

bool valid_legal_consent(const Json& value) {
    return consent_acknowledges_notice(value);
}
bool valid_legal_consent(const OrderedJson& value) {
    return consent_acknowledges_notice(value);
}

// For home `/h` and key `activity` the result is `/h/state/activity.json` with a limit of
// 2'097'152. The home's own error is looked at only after the key has matched.
core::Result<StatePath> state_path_in(const core::Result<fs::path>& home, std::string_view key) {
    for (const auto& document : kDocuments) {
        if (document.key != key)
            continue;
        if (!home)
            return core::fail(home.error());
        return StatePath{*home / "state" / document.file, document.limit};
    }
    return core::fail("unknown persisted state key");
}

// A name counts as a leftover when it starts with `.<key>.` and ends in `.tmp`. That is the shape
// `temp_name` in write_document produces, so the two must change together. The result is what
// remove_matching_files reports.
core::Result<std::size_t> remove_write_leftovers(const fs::path& home) {
    auto ours = [](std::string_view name) {
        return std::ranges::any_of(kDocuments, [name](const Document& document) {
            return core::files::is_temporary_name(name, "." + std::string(document.key) + ".", ".tmp");
        });
    };
    auto removed = core::files::remove_matching_files(home / "state", ours);
    if (!removed)
        return core::fail("remove persisted state leftovers: " + removed.error().text);
    return *removed;
}

core::Result<StatePath> state_path(std::string_view key) {
    // The key is checked here as well because app_home() is an argument of state_path_in and so
    // would be resolved before that function could refuse the key.
    for (const auto& document : kDocuments) {
        if (document.key == key)
            return state_path_in(app::app_home(), key);
    }
    return core::fail("unknown persisted state key");
}

namespace {

// The UTC time of now as 20261217T051000Z.
std::string compact_utc_now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // With a four-digit year the text has 16 characters, well within the buffer. strftime returns
    // the length it wrote, which becomes the length of the string.
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc));
}

} // namespace

// At 05:10:00 UTC on 17 December 2026, `activity.json` becomes
// `activity.unreadable-20261217T051000Z.json`, or the same with `-2` before `.json` if that name
// is taken. The time is read once, so all attempts share one stem and differ only in the number.
core::Result<fs::path> set_aside(const fs::path& path) {
    const std::string stem = path.stem().string() + ".unreadable-" + compact_utc_now();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        fs::path aside = path;
        aside.replace_filename(stem + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".json");
        // Never over another file: a document kept aside before stays as it is.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        // Only a taken name is worth another attempt; another error ends the search at once.
        if (errno != EEXIST)
            return core::fail("keep unreadable state aside: " + system_error_text(errno));
    }
    // Reached only when all 100 names were taken, so the error is given as EEXIST directly instead
    // of being read from errno.
    return core::fail("keep unreadable state aside: " + system_error_text(EEXIST));
}

namespace {

// The document at `target` as stored; an error when it exists but cannot be read.
core::Result<OrderedJson> read_state(const StatePath& target, std::string_view key) {
    const std::string name(key);

    struct stat info {};
    // lstat looks at the path itself, so a symbolic link is seen as a link and refused by the
    // regular file check below, even when it points to a regular file.
    if (::lstat(target.path.c_str(), &info) != 0) {
        // A document that was never saved is not an error: it reads as null.
        if (errno == ENOENT)
            return OrderedJson(nullptr);
        return core::fail("inspect persisted state: " + system_error_text(errno));
    }
    if (!S_ISREG(info.st_mode))
        return core::fail("persisted state path is not a regular file");
    // Refuses an oversized file before its content is read. A file of exactly the limit is still
    // accepted.
    if (static_cast<std::uint64_t>(info.st_size) > target.limit)
        return core::fail(too_large(key));

    // Read through a descriptor that refuses links and non-regular files, so a swap after the check is
    // caught.
    auto text = core::files::read_regular_file(target.path, target.limit);
    if (!text) {
        using Kind = core::files::ReadError::Kind;
        switch (text.error().kind) {
        // The file can disappear between lstat and this read; that counts as missing, just as it
        // does above.
        case Kind::NotFound:
            return OrderedJson(nullptr);
        case Kind::NotRegular:
            return core::fail("persisted state path is not a regular file");
        case Kind::TooLarge:
            return core::fail(too_large(key));
        case Kind::Inspect:
            return core::fail("inspect persisted state: " + text.error().text);
        case Kind::Read:
            break;
        }
        return core::fail("read persisted " + name + " state: " + text.error().text);
    }
    auto parsed = core::json::parse_ordered(*text, core::json::DuplicateKeys::Allow);
    if (!parsed)
        return core::fail("parse persisted " + name + " state: " + parsed.error());
    // `*parsed` is not a local variable of its own, so without the move the whole document would
    // be copied into the result.
    return std::move(*parsed);
}

} // namespace

// Every failure of read_state takes the same way out, whether the type, the size, the read or the
// parsing was at fault. The caller still gets an error after a successful rename; the next load
// then finds no file and returns null.
core::Result<OrderedJson> load_state(const core::Result<fs::path>& home, std::string_view key) {
    TRY(StatePath target, state_path_in(home, key));
    auto loaded = read_state(target, key);
    if (loaded)
        return loaded;
    // A document that exists but cannot be read is moved aside, so that new work can be saved without
    // replacing it. When that fails it stays in place, and so does the error.
    struct stat info {};
    // Nothing can be found at the path any more, or it cannot be inspected, so there is nothing to
    // rename and the first error is returned unchanged.
    if (::lstat(target.path.c_str(), &info) != 0)
        return loaded;
    auto aside = set_aside(target.path);
    if (!aside)
        return core::fail(loaded.error() + "; " + aside.error());
    return core::fail(loaded.error() + std::string(kKeptAside) + aside->string());
}

namespace {

// Writes the serialized document, `pieces` one after another, of `key` to `target`, as the final steps of a
// save.
core::Result<void> write_document(const StatePath& target, std::string_view key,
                                  std::span<const std::string_view> pieces) {
    const std::string name(key);
    // The total is checked before the directory or the file is touched, so a document that is too
    // large leaves the stored one as it was.
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    if (size > target.limit)
        return core::fail(too_large(key));

    if (!target.path.has_parent_path())
        return core::fail("persisted state path has no parent");
    const fs::path dir = target.path.parent_path();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return core::fail("create persisted state directory: " + system_error_text(error));
    // Done on every save, so that a directory which already existed with wider permissions is
    // narrowed too.
    if (::chmod(dir.c_str(), 0700) != 0)
        return core::fail("secure persisted state directory: " + system_error_text(errno));

    // The temporary name must keep the form remove_write_leftovers looks for. The lambda holds
    // `name` by reference, which is fine because the options are used only within this call.
    core::files::WriteOptions options{
        .durability = core::files::Durability::Flush,
        .temp_name = [&name](std::string_view,
                             std::string_view uuid) { return "." + name + "." + std::string(uuid) + ".tmp"; },
    };
    auto written = core::files::write_private_atomic(target.path, pieces, options);
    if (!written) {
        // The verb tells the reader which step failed; a step other than Secure or Activate is
        // reported as a write.
        std::string_view verb = "write";
        if (written.error().step == core::files::FileError::Step::Secure)
            verb = "secure";
        if (written.error().step == core::files::FileError::Step::Activate)
            verb = "activate";
        return core::fail(std::string(verb) + " persisted " + name + " state: " + written.error().text);
    }
    return {};
}

// An unknown key gives kDocuments.size(), which is one past the last slot. Callers that index
// m_slots with the result must have had the key accepted by state_path_in or save_target first.
std::size_t document_index(std::string_view key) {
    for (std::size_t i = 0; i < kDocuments.size(); ++i) {
        if (kDocuments[i].key == key)
            return i;
    }
    return kDocuments.size();
}

// The text id of a list element, or nullptr when it has none.
const std::string* element_id(const Json& element) {
    if (!element.is_object())
        return nullptr;
    auto id = element.find("id");
    // The pointer leads into `element` itself, so it is valid only while that element lives
    // unchanged.
    return id != element.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

std::string out_of_date(std::string_view key) {
    return "persisted " + std::string(key) + " state is out of date";
}

// Wraps the one text as a span of length one; the span points at the parameter, which outlives the
// inner call.
core::Result<void> write_document(const StatePath& target, std::string_view key, std::string_view text) {
    return write_document(target, key, std::span<const std::string_view>(&text, 1));
}

// The compact form of the list, written piece by piece: `[`, the elements comma-separated, `]`.
core::Result<void> write_list(const StatePath& target, std::string_view key,
                              const std::vector<std::shared_ptr<const std::string>>& elements) {
    std::vector<std::string_view> pieces;
    // n elements need n - 1 commas and two brackets: three elements make 3 + 2 + 2 = 7 pieces. An
    // empty list needs two, and the vector simply grows.
    pieces.reserve(2 * elements.size() + 1);
    pieces.emplace_back("[");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            pieces.emplace_back(",");
        // The piece is a view, not a copy, so `elements` must keep its strings alive until the
        // write is done.
        pieces.emplace_back(*elements[i]);
    }
    pieces.emplace_back("]");
    return write_document(target, key, pieces);
}

// Where `value` of `key` is written, once the key is known and a legal consent acknowledges the notice.
core::Result<StatePath> save_target(const core::Result<fs::path>& home, std::string_view key,
                                    const Json& value) {
    TRY(StatePath target, state_path_in(home, key));
    // Checked before anything is written, so a consent that does not match the notice never
    // replaces a stored one by this way.
    if (key == "legal-consent" && !valid_legal_consent(value))
        return core::fail(std::string(kConsentRequired));
    return target;
}

} // namespace

// Works without a slot: it takes no mutex and does not change what a SavedDocuments object has
// kept.
core::Result<void> save_state(const core::Result<fs::path>& home, std::string_view key, const Json& value) {
    TRY(StatePath target, save_target(home, key, value));
    return write_document(target, key, core::json::dump(value));
}

// Loading does not fill the slot's kept list; only a save with a revision does that.
core::Result<OrderedJson> SavedDocuments::load(const core::Result<fs::path>& home, std::string_view key) {
    // Resolved only to refuse an unknown key before document_index is used as an array index.
    TRY_VOID(state_path_in(home, key));
    std::lock_guard lock(m_slots[document_index(key)].mutex);
    return load_state(home, key);
}

core::Result<void> SavedDocuments::save(const core::Result<fs::path>& home, std::string_view key,
                                        const Json& value, const std::optional<std::string>& revision) {
    TRY(StatePath target, save_target(home, key, value));
    Slot& slot = m_slots[document_index(key)];
    std::lock_guard lock(slot.mutex);
    std::optional<Kept> kept;
    // Without a revision, or for a value that is not a list, `kept` stays empty and the loop below
    // does not run.
    if (revision && value.is_array())
        kept.emplace(Kept{*revision, {}});
    std::vector<Element> elements;
    for (std::size_t i = 0; kept && i < value.size(); ++i) {
        const std::string* id = element_id(value[i]);
        auto element = std::make_shared<const std::string>(core::json::dump(value[i]));
        // An element without a text id, or with an id seen before, ends the keeping: for ids a, b,
        // a the third insert fails, `kept` is dropped, the loop stops and the value is written
        // whole. Otherwise the map and the vector share one serialized text.
        if (id == nullptr || !kept->elements.emplace(*id, element).second)
            kept.reset();
        else
            elements.push_back(std::move(element));
    }
    TRY_VOID(kept ? write_list(target, key, elements) : write_document(target, key, core::json::dump(value)));
    // Reached only after a successful write. An empty `kept` is stored as well, so a save that
    // keeps nothing also makes later changes against the earlier revision out of date.
    slot.kept = std::move(kept);
    return {};
}

// The new list is built from `changes.order` alone. With a, b, c kept, the order c, a, d and a
// changed d, the file holds c, a, d: b is removed by not being named. A changed element whose id
// is not in the order is ignored.
core::Result<void> SavedDocuments::save_changes(const core::Result<fs::path>& home, std::string_view key,
                                                const DocumentChanges& changes, const std::string& revision) {
    TRY(StatePath target, state_path_in(home, key));
    // A consent is accepted only as a whole value, because save_target has to check it against the
    // notice.
    if (key == "legal-consent")
        return core::fail(std::string(kConsentRequired));
    if (!changes.changed.is_array())
        return core::fail("persisted " + std::string(key) + " state changes are not a list");
    Slot& slot = m_slots[document_index(key)];
    std::lock_guard lock(slot.mutex);
    // The changes make sense only on top of the exact list they were computed from, so another
    // revision, or nothing kept, is refused.
    if (!slot.kept || slot.kept->revision != changes.base)
        return core::fail(out_of_date(key));

    std::unordered_map<std::string, const Json*> changed;
    for (const auto& element : changes.changed) {
        const std::string* id = element_id(element);
        if (id == nullptr)
            return core::fail("persisted " + std::string(key) +
                              " state changes hold an element without an id");
        // Holds pointers into `changes.changed`, which outlives this map. If an id occurs twice,
        // the later element wins.
        changed[*id] = &element;
    }
    Kept next{revision, {}};
    std::vector<Element> elements;
    elements.reserve(changes.order.size());
    for (const auto& id : changes.order) {
        Element element;
        // A changed element takes precedence over the kept one. An unchanged element reuses its
        // kept text without being serialized again.
        if (auto found = changed.find(id); found != changed.end())
            element = std::make_shared<const std::string>(core::json::dump(*found->second));
        else if (auto kept = slot.kept->elements.find(id); kept != slot.kept->elements.end())
            element = kept->second;
        // Fails when the id is neither changed nor kept, or when the order names it twice. This
        // happens before the write, so the file and the kept list stay as they were.
        if (!element || !next.elements.emplace(id, element).second)
            return core::fail(out_of_date(key));
        elements.push_back(std::move(element));
    }
    TRY_VOID(write_list(target, key, elements));
    slot.kept = std::move(next);
    return {};
}

} // namespace persistence
