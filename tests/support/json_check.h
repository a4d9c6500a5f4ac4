// Whether a text is one well-formed JSON value (RFC 8259), for tests that
// hand the program's JSON to scripts.
#pragma once

#include <string>

// True when text holds exactly one JSON value, blanks around it allowed;
// otherwise false with the byte offset of the first fault in where.
bool IsJson(const std::string& text, size_t* where = nullptr);
