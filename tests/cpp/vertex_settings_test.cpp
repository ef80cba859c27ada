#include "providers/vertex/settings.hpp"

#include <gtest/gtest.h>

using namespace drelvo::providers::vertex;

TEST(VertexSettings, BaseUrlByLocation) {
  EXPECT_EQ(vertex_base_url("p", "global"),
            "https://aiplatform.googleapis.com/v1beta1/projects/p/locations/global/publishers/google");
  EXPECT_EQ(vertex_base_url("p", "us"),
            "https://aiplatform.us.rep.googleapis.com/v1beta1/projects/p/locations/us/publishers/google");
  EXPECT_EQ(vertex_base_url("p", "eu"),
            "https://aiplatform.eu.rep.googleapis.com/v1beta1/projects/p/locations/eu/publishers/google");
  EXPECT_EQ(vertex_base_url("p", "us-central1"),
            "https://us-central1-aiplatform.googleapis.com/v1beta1/projects/p/locations/us-central1/publishers/google");

  const auto s = vertex_settings_new("ya29.token", "proj", "europe-west4");
  EXPECT_EQ(s.auth.kind, VertexAuth::Kind::BearerToken);
  EXPECT_EQ(s.auth.credential, "ya29.token");
  EXPECT_EQ(s.base_url, vertex_base_url("proj", "europe-west4"));
  EXPECT_EQ(s.api_key_source, std::nullopt);
  EXPECT_EQ(vertex_settings_with_base_url(s, "http://local/").base_url, "http://local");
}
