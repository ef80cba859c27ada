/*
 * Checks how a service's list of models is read into catalogue entries. Good bodies are compared
 * by writing the entries out again, which shows at once what was kept, dropped and in which order;
 * bad ones must throw a CoreError of the right kind.
 */
#include "providers/openai/models_list.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::openai;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;
using drelvo::providers::catalogue::RuntimeModel;
using drelvo::providers::catalogue::serialize_runtime_models;

TEST(ModelsList, ReadsEntriesInOrder) {
  struct Case {
    const char* body;
    // Members outside the entry, such as "object", are dropped, and null counts as absent. Arrays
    // stand for objects by position: in [[{"id":"x"}]] the outer array is the list object and its
    // first element is "data".
    const char* written;
  } cases[] = {
      {R"({"object":"list","data":[{"id":"b","object":"model","owned_by":"me","created":7},{"id":"a"}]})",
       R"([{"id":"b","owned_by":"me","created":7},{"id":"a"}])"},
      {R"({"data":[{"id":"x","created":null,"owned_by":null}]})", R"([{"id":"x"}])"},
      {R"({"data":[["x","o",1]]})", R"([{"id":"x","owned_by":"o","created":1}])"},
      {"{}", "[]"},
      {R"({"data":[]})", "[]"},
      {"[]", "[]"},
      {R"([[{"id":"x"}]])", R"([{"id":"x"}])"},
      {" {} \n", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_runtime_models(read_models_list(c.body)), c.written) << c.body;
}

TEST(ModelsList, Failures) {
  struct Case {
    const char* body;
    CoreErrorKind kind;
    // Only a part of the error text. Broken JSON is JsonParse, while valid JSON of the wrong shape
    // is InvalidResponseData.
    const char* message;
  } cases[] = {
      {R"({"data":[{"id":"x","created":-1}]})", CoreErrorKind::InvalidResponseData,
       "invalid value: integer `-1`, expected an integer from 0 to 18446744073709551615"},
      {R"({"data":[{"id":"x","created":1.5}]})", CoreErrorKind::InvalidResponseData,
       "invalid type: floating point `1.5`, expected an integer from 0 to 18446744073709551615"},
      {R"({"data":[{"owned_by":"me"}]})", CoreErrorKind::InvalidResponseData, "missing field `id`"},
      {R"({"data":[],"data":[]})", CoreErrorKind::InvalidResponseData, "duplicate field `data`"},
      {R"({"data":[{"id":"x","id":"y"}]})", CoreErrorKind::InvalidResponseData, "duplicate field `id`"},
      {R"({"data":[5]})", CoreErrorKind::InvalidResponseData, "expected an object with members `id`, `owned_by`, `created`"},
      {R"("models")", CoreErrorKind::InvalidResponseData, "expected an object with members `data`"},
      {R"({"data":[]} trailing)", CoreErrorKind::JsonParse, "trailing characters"},
      {"<html>", CoreErrorKind::JsonParse, "expected value"},
  };
  for (const auto& c : cases) {
    try {
      read_models_list(c.body);
      // Reached only when the read did not throw; without it a body that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << c.body;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.body;
      EXPECT_NE(e.display().find(c.message), std::string::npos) << c.body << " -> " << e.display();
    }
  }
}
