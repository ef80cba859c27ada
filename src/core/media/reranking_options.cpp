/*
 * Reads the reranking documents and call options from JSON by way of constexpr tables that bind
 * each key to a struct member. The read_json overloads hand these tables to the shared record
 * readers, and the parse functions start from a whole text through read_document.
 */
#include "core/media/reranking_options.hpp"

#include "core/json/json_read.hpp"
#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kTextDocumentsFields[] = {required<&RerankingDocuments::Text::values>("values")};
constexpr FieldInfo kObjectDocumentsFields[] = {required<&RerankingDocuments::Object::values>("values")};
// Names, records and the variant's alternatives must keep one order: 0 is Text, 1 is Object.
constexpr std::string_view kDocumentKindNames[] = {"Text", "Object"};
constexpr RecordInfo kDocumentKinds[] = {
    {"struct variant RerankingDocuments::Text", kTextDocumentsFields},
    {"struct variant RerankingDocuments::Object", kObjectDocumentsFields},
};
constexpr RecordChoiceInfo kRerankingDocuments{kDocumentKindNames, kDocumentKinds};

// A member without a row here is not filled from JSON, as with cancel_signal.
constexpr FieldInfo kRerankingCallOptionsFields[] = {
    required<&RerankingCallOptions::documents>("documents"),
    required<&RerankingCallOptions::query>("query"),
    optional<&RerankingCallOptions::top_n>("top_n"),
    optional<&RerankingCallOptions::provider_options>("provider_options"),
    optional<&RerankingCallOptions::headers>("headers"),
    defaulted<&RerankingCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kRerankingCallOptions{"struct RerankingCallOptions", kRerankingCallOptionsFields};

}  // namespace

void read_json(JsonReader& r, RerankingDocuments& out) { read_record_choice(r, out.value, kRerankingDocuments); }
// Uses the same table as the reader above, for a value that is already parsed.
void from_json_value(const Json& v, RerankingDocuments& out) {
  record_choice_from_value(v, out.value, kRerankingDocuments);
}
void read_json(JsonReader& r, RerankingCallOptions& out) { read_record(r, &out, kRerankingCallOptions); }
RerankingDocuments parse_reranking_documents(std::string_view text) { return read_document<RerankingDocuments>(text); }
RerankingCallOptions parse_reranking_call_options(std::string_view text) {
  return read_document<RerankingCallOptions>(text);
}

}  // namespace drelvo::core
