/*
 * Builds a LastError's sentence from its stored error and name.
 */
#include "errors/last_error.h"

#include "errors/catalogue.h"

namespace vorn {

std::string LastError::message() const { return error_message(error_, name_); }

}  // namespace vorn
