"""Writes a C++ source file that holds a text file as a string constant.

    embed_text.py SOURCE OUTPUT FUNCTION [NAMESPACE]

The function `std::string_view FUNCTION()` is defined in NAMESPACE
(default drelvo::transport).
"""
import sys

src, out, name = sys.argv[1], sys.argv[2], sys.argv[3]
namespace = sys.argv[4] if len(sys.argv) > 4 else "drelvo::transport"
text = open(src, encoding="utf-8").read()
delim = "drelvo_embed"
assert f"){delim}\"" not in text
with open(out, "w", encoding="utf-8") as f:
    f.write(f"#include <string_view>\n\nnamespace {namespace} {{\n\n")
    f.write(f"std::string_view {name}() {{\n  static constexpr char text[] = R\"{delim}(")
    f.write(text)
    f.write(f"){delim}\";\n  return {{text, sizeof text - 1}};\n}}\n\n}}  // namespace {namespace}\n")
