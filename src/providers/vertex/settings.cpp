#include "providers/vertex/settings.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/text.hpp"
#include "providers/google/settings.hpp"

namespace drelvo::providers::vertex {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (const char c : s) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_project_id(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

// "example.com": dot-separated DNS labels.
bool is_domain(std::string_view s) {
  while (true) {
    const auto dot = s.find('.');
    if (!is_dns_label(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

void check_vertex_location(std::string_view location) {
  if (is_dns_label(location)) return;
  throw core::CoreError::invalid_argument(
      "Vertex location " + common::quoted_literal(location) +
      " is not valid: expected a region name of lowercase letters, digits and \"-\" (1 to 63 characters), "
      "such as \"us-central1\", \"global\", \"us\" or \"eu\"");
}

void check_vertex_project(std::string_view project) {
  const auto colon = project.rfind(':');
  const bool ok = colon == std::string_view::npos
                      ? is_project_id(project)
                      : is_domain(project.substr(0, colon)) && is_project_id(project.substr(colon + 1));
  if (ok) return;
  throw core::CoreError::invalid_argument(
      "Vertex project " + common::quoted_literal(project) +
      " is not valid: expected a project id of lowercase letters, digits and \"-\", "
      "or the legacy \"domain.com:project\" form");
}

std::string vertex_base_url(std::string_view project, std::string_view location) {
  check_vertex_project(project);
  check_vertex_location(location);
  std::string host;
  if (location == "global") host = "aiplatform.googleapis.com";
  else if (location == "us" || location == "eu") host = "aiplatform." + std::string(location) + ".rep.googleapis.com";
  else host = std::string(location) + "-aiplatform.googleapis.com";
  return "https://" + host + "/v1beta1/projects/" + common::percent_encode_component(project) + "/locations/" +
         common::percent_encode_component(location) + "/publishers/google";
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

std::string vertex_model_path(std::string_view model_id) { return google::model_resource_path(model_id, "Vertex"); }

}  // namespace drelvo::providers::vertex
