"""What a message shown to a Python user must not hold: the names of the
module's own C++ types and of the reader's number types."""

import re

INTERNAL_NAMES = re.compile(
    r"\b(u8|u16|u32|u64|i64|f32|f64|usize|struct|variant|enum|unit|identifier|kavrin)\b"
    r"|::|std::|ProviderOptions|CallOptions|GenerateTextOptions|ModelMessage|CallOptions|Config\b"
    r"|Already borrowed|Engine or binding")


def assert_in_users_words(message):
    found = INTERNAL_NAMES.search(message)
    assert found is None, f"{found.group(0)!r} in {message!r}"
