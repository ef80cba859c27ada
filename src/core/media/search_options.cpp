/*
 * Reads the search options from JSON through one constexpr table that binds each key to a member
 * of SearchCallOptions.
 */
#include "core/media/search_options.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
// Only the query is required. A new member needs a row here to be read, and its key is spelled
// separately from the member, so renaming one does not rename the other.
constexpr FieldInfo kSearchCallOptionsFields[] = {
    required<&SearchCallOptions::query>("query"),
    optional<&SearchCallOptions::max_results>("max_results"),
    optional<&SearchCallOptions::include_raw_content>("include_raw_content"),
    optional<&SearchCallOptions::time_range>("time_range"),
    optional<&SearchCallOptions::include_domains>("include_domains"),
    optional<&SearchCallOptions::exclude_domains>("exclude_domains"),
    optional<&SearchCallOptions::provider_options>("provider_options"),
    optional<&SearchCallOptions::headers>("headers"),
    defaulted<&SearchCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kSearchCallOptions{"struct SearchCallOptions", kSearchCallOptionsFields};
}  // namespace

void read_json(JsonReader& r, SearchCallOptions& out) { read_record(r, &out, kSearchCallOptions); }
SearchCallOptions parse_search_call_options(std::string_view text) { return read_document<SearchCallOptions>(text); }

}  // namespace drelvo::core
