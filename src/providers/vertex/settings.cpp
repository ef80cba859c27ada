#include "providers/vertex/settings.hpp"

namespace drelvo::providers::vertex {

std::string vertex_base_url(std::string_view project, std::string_view location) {
  std::string host;
  if (location == "global") host = "aiplatform.googleapis.com";
  else if (location == "us" || location == "eu") host = "aiplatform." + std::string(location) + ".rep.googleapis.com";
  else host = std::string(location) + "-aiplatform.googleapis.com";
  return "https://" + host + "/v1beta1/projects/" + std::string(project) + "/locations/" + std::string(location) +
         "/publishers/google";
}

VertexSettings vertex_settings_new(std::string access_token, std::string project, std::string location) {
  VertexSettings settings;
  settings.auth = {VertexAuth::Kind::BearerToken, std::move(access_token)};
  settings.base_url = vertex_base_url(project, location);
  settings.project = std::move(project);
  settings.location = std::move(location);
  return settings;
}

VertexSettings vertex_settings_with_base_url(VertexSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

}  // namespace drelvo::providers::vertex
