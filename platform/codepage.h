// Text from files written on other systems, turned into the UTF-8 the
// program works in. Every result is valid UTF-8.
#pragma once

#include <string>
#include <string_view>

// Windows-1252 (the Western code page): bytes below 0x80 stay, the rest
// become their characters; the five bytes the code page leaves undefined
// become U+FFFD.
std::string Utf8FromWindows1252(std::string_view bytes);

// UTF-16 (little-endian unless bigEndian); an unpaired surrogate becomes
// U+FFFD and an odd last byte is dropped.
std::string Utf8FromUtf16(std::string_view bytes, bool bigEndian = false);

// UTF-8 as given, each byte that does not belong to a well-formed sequence
// (overlong forms and surrogates included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, unsigned codePoint);
