/*
 * Parses a models answer in two steps: field tables drive the JSON reader into plain structs, and
 * read_models_list then moves those into the catalogue's runtime models. The list's table relies
 * on the entry's table for its elements, and reader errors leave as CoreError.
 */
#include "providers/openai/models_list.hpp"

#include "core/json/json_read.hpp"
#include "core/model/core_error.hpp"

namespace drelvo::providers::openai {

void read_json(core::JsonReader& r, ModelEntry& out);
void from_json_value(const core::Json& v, ModelEntry& out);

namespace {

// Only "id" is required: an entry without it fails the whole body, while one without "owned_by" or
// "created" keeps those fields empty.
constexpr core::FieldInfo kEntryFields[] = {
    core::required<&ModelEntry::id>("id"),
    core::optional<&ModelEntry::owned_by>("owned_by"),
    core::optional<&ModelEntry::created>("created"),
};
constexpr core::RecordInfo kEntry{"struct ModelEntry", kEntryFields};

constexpr core::FieldInfo kListFields[] = {core::defaulted<&ModelsListResponse::data>("data")};
constexpr core::RecordInfo kList{"struct ModelsListResponse", kListFields};

}  // namespace

void read_json(core::JsonReader& r, ModelEntry& out) { core::read_record(r, &out, kEntry); }
void read_json(core::JsonReader& r, ModelsListResponse& out) { core::read_record(r, &out, kList); }
void from_json_value(const core::Json& v, ModelEntry& out) { core::record_from_value(v, &out, kEntry); }
void from_json_value(const core::Json& v, ModelsListResponse& out) { core::record_from_value(v, &out, kList); }

std::vector<catalogue::RuntimeModel> read_models_list(std::string_view body) {
  ModelsListResponse list;
  try {
    list = core::read_document<ModelsListResponse>(body);
  } catch (const core::JsonReadError& e) {
    // Callers handle CoreError, so the reader's own exception type stops here.
    throw core::core_error_from_json(e);
  }
  std::vector<catalogue::RuntimeModel> models;
  models.reserve(list.data.size());
  for (auto& e : list.data) models.push_back({std::move(e.id), std::move(e.owned_by), e.created});
  return models;
}

}  // namespace drelvo::providers::openai
