#include "providers/vertex/settings.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::vertex;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;

namespace {

// The InvalidArgument message thrown by `fn`, or "" when it does not throw.
template <class Fn>
std::string invalid_argument_message(Fn&& fn) {
  try {
    fn();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreErrorKind::InvalidArgument);
    return e.text();
  }
  return "";
}

}  // namespace

TEST(VertexSettings, BaseUrlByProjectAndLocation) {
  const struct {
    const char* project;
    const char* location;
    const char* url;
  } cases[] = {
      {"p", "global", "https://aiplatform.googleapis.com/v1beta1/projects/p/locations/global/publishers/google"},
      {"p", "us", "https://aiplatform.us.rep.googleapis.com/v1beta1/projects/p/locations/us/publishers/google"},
      {"p", "eu", "https://aiplatform.eu.rep.googleapis.com/v1beta1/projects/p/locations/eu/publishers/google"},
      {"my-proj-1", "us-central1",
       "https://us-central1-aiplatform.googleapis.com/v1beta1/projects/my-proj-1/locations/us-central1/"
       "publishers/google"},
      {"123456789", "europe-west4",
       "https://europe-west4-aiplatform.googleapis.com/v1beta1/projects/123456789/locations/europe-west4/"
       "publishers/google"},
      // The legacy domain-scoped project: ":" is encoded in the path.
      {"example.com:proj", "global",
       "https://aiplatform.googleapis.com/v1beta1/projects/example.com%3Aproj/locations/global/publishers/google"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vertex_base_url(c.project, c.location), c.url) << c.project << " " << c.location;
  }

  const auto s = vertex_settings_new("ya29.token", "proj", "europe-west4");
  EXPECT_EQ(s.auth.kind, VertexAuth::Kind::BearerToken);
  EXPECT_EQ(s.auth.credential, "ya29.token");
  EXPECT_EQ(s.base_url, vertex_base_url("proj", "europe-west4"));
  EXPECT_EQ(s.api_key_source, std::nullopt);
  EXPECT_EQ(vertex_settings_with_base_url(s, "http://local/").base_url, "http://local");
}

TEST(VertexSettings, BadLocationOrProjectRefusedNamingTheValue) {
  const char* bad_locations[] = {
      "x.evil.example/", "evil.example#", "us-central1@evil.example", "a/b", "US", "Global", "", "-us", "us-",
      "us central1",     "us\ncentral1",
  };
  for (const char* location : bad_locations) {
    const auto message = invalid_argument_message([&] { vertex_settings_new("t", "proj", location); });
    EXPECT_NE(message.find("Vertex location"), std::string::npos) << location;
  }
  EXPECT_NE(invalid_argument_message([] { vertex_base_url("p", "x.evil.example/"); }).find("\"x.evil.example/\""),
            std::string::npos);
  EXPECT_EQ(invalid_argument_message([] { vertex_base_url("p", std::string(63, 'a')); }), "");
  EXPECT_NE(invalid_argument_message([] { vertex_base_url("p", std::string(64, 'a')); }), "");

  const char* bad_projects[] = {
      "", "Proj", "p/../../other", "p?x=1", "p#f", "p%2F", ":proj", "example.com:", "a:b:c", "example..com:p",
      "-bad.com:p", "my proj",
  };
  for (const char* project : bad_projects) {
    const auto message = invalid_argument_message([&] { vertex_settings_new("t", project, "global"); });
    EXPECT_NE(message.find("Vertex project"), std::string::npos) << project;
  }
  EXPECT_NE(invalid_argument_message([] { vertex_base_url("p/x", "global"); }).find("\"p/x\""), std::string::npos);
}

TEST(VertexSettings, ModelPathEncodedPerSegment) {
  const struct {
    const char* model_id;
    const char* path;
  } cases[] = {
      {"gemini-2.5-pro", "models/gemini-2.5-pro"},
      {"endpoints/1234", "endpoints/1234"},
      {"publishers/google/models/gemini-2.5-flash", "publishers/google/models/gemini-2.5-flash"},
      {"gemini:streamGenerateContent?alt=sse", "models/gemini%3AstreamGenerateContent%3Falt%3Dsse"},
      {"publishers/anthropic/models/claude@2024#x", "publishers/anthropic/models/claude%402024%23x"},
      {"..gemini", "models/..gemini"},
  };
  for (const auto& c : cases) EXPECT_EQ(vertex_model_path(c.model_id), c.path) << c.model_id;

  const char* bad[] = {"", ".", "..", "models/../../other", "a/./b", "a//b", "/gemini", "gemini/"};
  for (const char* model_id : bad) {
    EXPECT_NE(invalid_argument_message([&] { vertex_model_path(model_id); }).find("Vertex model id"), std::string::npos)
        << model_id;
  }
}
