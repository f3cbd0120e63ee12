// The one catalogue of failure reasons: for each code a short id and the
// sentence Python's last_error, the native interfaces and the docs show.
//
// A sentence is a template: {name} stands for the region or stream name the
// failure is about, {0} to {3} for the numbers of its Error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace vorn {

struct CatalogueEntry {
  ErrorCode code;
  const char* id;        // snake_case, stable, e.g. "record_does_not_fit"
  const char* sentence;  // the template
};

// Every entry, in code order; kNone is not among them.
const CatalogueEntry* catalogue_begin();
const CatalogueEntry* catalogue_end();

// The entry of a code, or nullptr for kNone and for numbers no entry has.
const CatalogueEntry* catalogue_entry(ErrorCode code);

struct ErrorRange {
  ErrorCode first;
  ErrorCode last;
};

// The entries whose codes lie in any of the ranges (both ends included), one
// "- id: sentence" line each, for documentation that lists a caller's reasons.
std::string catalogue_listing(std::initializer_list<ErrorRange> ranges);

// The sentence of error with its placeholders filled in; empty for kNone.
std::string error_message(const Error& error, std::string_view name);

}  // namespace vorn
