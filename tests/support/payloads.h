// Sample container payloads: bytes that open with each signature the reader recognises, with a
// plausible header where the signature alone is not enough (a bitmap's header fields, the full
// GIF and PDF markers). The filler after the header holds only bytes below 0x40, so no other
// signature occurs anywhere in a sample.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/file_builder.h"

namespace kelpsift::test {

enum class PayloadKind { jpeg, png, gif, pdf, zip, bmp, tiff_le, tiff_be, ole, webp };

inline constexpr PayloadKind kAllPayloadKinds[] = {
    PayloadKind::jpeg, PayloadKind::png, PayloadKind::gif,     PayloadKind::pdf,
    PayloadKind::zip,  PayloadKind::bmp, PayloadKind::tiff_le, PayloadKind::tiff_be,
    PayloadKind::ole,  PayloadKind::webp};

// A payload of the kind, size bytes long (at least its header: 26 bytes for a bitmap, 12 for
// WebP, fewer for the rest).
Bytes sample_payload(PayloadKind kind, std::size_t size = 64);

// The kind's name for test labels ("jpeg", "tiff_le", ...).
std::string_view payload_name(PayloadKind kind);

}  // namespace kelpsift::test
