// libFuzzer target: the protobuf reader and the layout objects decoder over arbitrary bytes. The
// reader must stay inside its message, end (a field takes at least one byte), stop for good at
// its first fault, and hand out length-delimited views inside the message; the objects decoder
// must keep every field it reports inside an object it reports.
#include <set>

#include "fuzz_support.h"
#include "reader/design_layouts.h"
#include "reader/protobuf.h"

namespace kelpsift::fuzz {
namespace {

bool inside(std::span<const std::uint8_t> view, std::span<const std::uint8_t> message) {
  if (view.empty()) return true;
  return view.data() >= message.data() &&
         view.data() + view.size() <= message.data() + message.size();
}

void check_reader(std::span<const std::uint8_t> message) {
  ProtobufReader reader(message);
  ProtobufField field;
  std::size_t fields = 0;
  while (reader.next(field)) {
    require(++fields <= message.size(), "more fields than bytes");
    require(field.number != 0, "a field numbered 0");
    if (field.wire == WireType::length_delimited) {
      require(inside(field.bytes, message), "a view outside the message");
      protobuf_repeated_varints(field, [](std::uint64_t) {});
    }
  }
  require(!reader.next(field), "a reader that stopped went on");
}

void check_objects(std::span<const std::uint8_t> message) {
  DesignLayout layout;
  decode_layout_objects(message, layout);
  std::set<std::uint64_t> with_field;
  for (const LayoutObject& object : layout.objects) {
    if (object.field) with_field.insert(object.id);
  }
  require(layout.fields.size() <= layout.objects.size(), "more fields than objects");
  for (const LayoutField& field : layout.fields) {
    require(with_field.count(field.object) != 0, "a field of no object that shows one");
  }
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  const std::vector<std::uint8_t> message(data, data + size);  // exact size: over-reads show
  check_reader(message);
  check_objects(message);
  return 0;
}
