// A provider handle's interface: one configured service that makes language
// models for any of its model ids and lists the models it offers. Every
// provider family implements it; the Python `ProviderHandle` holds one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/model/language_model.hpp"
#include "providers/catalogue/catalogue.hpp"

namespace drelvo::providers {

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  virtual std::string name() const = 0;
  // Throws CoreError.
  virtual std::shared_ptr<core::LanguageModelV4> model(std::string_view model_id) const = 0;
  // The operation owns what it needs: it may outlive the handle.
  virtual boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_models() const = 0;
};

}  // namespace drelvo::providers
