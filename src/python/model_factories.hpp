// Module functions that build a language model of one service and wrap it
// in a `Model`. They read no environment variable (except the registry's
// key resolution for `provider`), make no request and leave the runtime
// alone.
#pragma once

#include <optional>
#include <string>

#include "core/config/provider_options.hpp"
#include "python/module_function.hpp"

namespace drelvo::python {

// The options of `provider` and `create_provider`: `config_json` read as
// ProviderOptions unless it stands for none ("invalid config: {}"), with a
// given `base_url` over its own.
std::optional<core::ProviderOptions> provider_options_of(const std::optional<std::string>& config_json,
                                                         const std::optional<std::string>& base_url);

extern const FunctionDef kOpenai;
extern const FunctionDef kAnthropic;
extern const FunctionDef kDeepseek;
extern const FunctionDef kGoogle;
extern const FunctionDef kCohere;
extern const FunctionDef kMistral;
extern const FunctionDef kXai;
extern const FunctionDef kBedrock;
extern const FunctionDef kVertex;
extern const FunctionDef kAnthropicAws;
extern const FunctionDef kAzure;
extern const FunctionDef kProvider;

}  // namespace drelvo::python
