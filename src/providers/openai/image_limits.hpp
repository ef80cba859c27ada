// How many images one request of an OpenAI image model may ask for.
#pragma once

#include <cstdint>
#include <string_view>

namespace drelvo::providers::openai {

std::uint32_t openai_max_images_per_call(std::string_view model_id);

}  // namespace drelvo::providers::openai
