// The record the test reads: one JSON object per line, written through at once, so that a
// shell that hangs or dies still leaves everything up to that moment. Response bodies are kept
// as files beside it.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kovrix::standin {

void record(const Json& line);
// The file name (in the record's folder) that now holds `bytes`.
std::string keep_body(std::string_view bytes);

}  // namespace kovrix::standin
