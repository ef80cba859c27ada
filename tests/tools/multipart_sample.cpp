// Writes a multipart/form-data body built by the transport to standard
// output: the content type on the first line, then the body's bytes.
#include <cstdio>
#include <iostream>
#include <string>

#include "transport/multipart.hpp"

int main() {
  using namespace drelvo::transport;
  auto form = multipart_form_new();
  multipart_add_text(form, "model", "whisper-1");
  multipart_add_text(form, "prompt", "two\r\nlines, \"quoted\" and caf\xc3\xa9");
  std::string audio;
  for (int i = 0; i < 256; ++i) audio += static_cast<char>(i);
  audio += "\r\n--";  // bytes that look like the start of a boundary line
  multipart_add_file(form, "file", "speech.wav", "audio/wav", audio);
  multipart_add_text(form, "empty", "");
  auto [body, type] = multipart_finish(std::move(form));
  std::cout << type << "\n";
  std::cout.write(body.data(), static_cast<std::streamsize>(body.size()));
  return 0;
}
