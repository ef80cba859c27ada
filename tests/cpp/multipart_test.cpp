/*
 * Checks the exact bytes of a multipart form and which names it refuses. A form starts with its
 * own boundary, gathers parts in its body and is used up by multipart_finish, which returns the
 * body and the content type.
 */
#include "transport/multipart.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo;

TEST(Multipart, BodyLayout) {
  auto form = transport::multipart_form_new();
  // Copied because the form is moved away before the boundary is needed again.
  const auto b = form.boundary;
  ASSERT_EQ(b.rfind("----formdata-drelvo-", 0), 0u);
  // The prefix is 20 characters long, so the search starts right after it and allows only digits.
  EXPECT_EQ(b.find_first_not_of("0123456789", 20), std::string::npos);
  transport::multipart_add_text(form, "model", "whisper-1");
  transport::multipart_add_text(form, "prompt", "a\r\nb");
  // The length is passed because the data starts with a NUL, where a plain literal would end. The
  // value before it shows that line breaks are fine in content, unlike in names.
  transport::multipart_add_file(form, "file", "audio.wav", "audio/wav", std::string("\x00\x01\x02", 3));
  auto [body, type] = transport::multipart_finish(std::move(form));
  EXPECT_EQ(type, "multipart/form-data; boundary=" + b);
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\na\r\nb\r\n" + "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                      "Content-Type: audio/wav\r\n\r\n" +
                      std::string("\x00\x01\x02", 3) + "\r\n--" + b + "--\r\n");
  auto empty = transport::multipart_form_new();
  auto eb = empty.boundary;
  // Without parts only the closing delimiter is left.
  EXPECT_EQ(transport::multipart_finish(std::move(empty)).first, "--" + eb + "--\r\n");
}

TEST(Multipart, BadNamesLeaveTheFormUnchanged) {
  struct Case {
    std::string name, filename, media_type, what;
  };
  const Case cases[] = {{"a\"b", "f", "t", "name"}, {"n", "f\n", "t", "filename"}, {"n", "f", std::string("t\0", 2), "media_type"}};
  for (const auto& c : cases) {
    auto form = transport::multipart_form_new();
    try {
      transport::multipart_add_file(form, c.name, c.filename, c.media_type, "x");
      ADD_FAILURE() << c.what;
    } catch (const core::CoreError& e) {
      EXPECT_EQ(e.display(), "invalid argument: invalid multipart " + c.what + ": must not contain '\"', CR, LF or NUL");
    }
    // A refused part must leave nothing behind, not even its delimiter, so the caller can go on
    // using the form.
    EXPECT_TRUE(form.body.empty());
  }
  auto form = transport::multipart_form_new();
  EXPECT_NO_THROW(transport::multipart_add_file(form, "", "", "", ""));
}
