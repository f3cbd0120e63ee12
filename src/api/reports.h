// Core reports as the C interface's plain structs, shared by the three
// handles.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/error_code.h"
#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"
#include "vorn/vorn.h"

namespace vorn::api {

// closed: the reason a report fails for when the handle holds no region.
vorn_status header_info(const std::optional<HeaderReport>& report, ErrorCode closed,
                        vorn_header_info* out);
void stream_info(const StreamSpec& spec, vorn_stream_spec* out);
// The refusal of a listing call whose results cannot be stored, or VORN_OK.
vorn_status check_reader_results(const vorn_reader_info* out, std::uint32_t capacity,
                                 const std::uint32_t* count);
// The first capacity readers into out and the count of all into *count.
vorn_status reader_infos(const std::vector<ReaderInfo>& readers, vorn_reader_info* out,
                         std::uint32_t capacity, std::uint32_t* count);

}  // namespace vorn::api
