// A large block of a request body kept typed beside it and written straight into the body's
// text at send time, instead of as a tree that is built, written and freed for one send.
// The body holds an empty mapping in the block's place (its placeholder); a reader of the
// body as a tree has the block filled in first (fill_splice), and reads what it always read.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::pyjson {
class TextWriter;
}  // namespace flyvane_v2::pyjson

namespace flyvane_v2::core {

// The block itself; immutable, so one may be shared by copies of an envelope.
class SplicedBlock {
 public:
  virtual ~SplicedBlock() = default;
  // The containers the block holds, itself included, and the deepest of them below the
  // block (0: none below it), as the privacy step counts them, with the raw blocks stripped
  // (`stripped`) or not.
  struct Shape {
    std::size_t containers = 1;
    std::size_t depth = 0;
  };
  [[nodiscard]] virtual Shape shape(bool stripped) const = 0;
  // The block as the body's tree would hold it, raw blocks stripped or not.
  [[nodiscard]] virtual Json to_json(bool stripped) const = 0;
  // The same as text, through `writer`.
  virtual void write_json(pyjson::TextWriter& writer, bool stripped) const = 0;
};

// A body's block and where it stands: the members from the body's top down to the
// placeholder. `stripped` is set by the privacy step when it strips the raw blocks.
struct BodySplice {
  static constexpr std::size_t kPathLength = 3;
  std::shared_ptr<const SplicedBlock> block;
  std::array<std::string_view, kPathLength> path{};  // static texts
  bool stripped = false;
};

// The placeholder of `splice` in `body`: the mapping at its path, or nullptr when the body
// holds none there (then the block is neither filled nor written).
[[nodiscard]] Json* splice_placeholder(Json& body, const BodySplice& splice);
[[nodiscard]] const Json* splice_placeholder(const Json& body, const BodySplice& splice);
// The block written into its placeholder: the body the tree form gives.
void fill_splice(Json& body, const BodySplice& splice);
// The text pyjson::dumps gives for the filled body with non_finite_as_null (the wire form),
// the block written from its own values. `expected_bytes`: room made for the text at once
// (a sender's last body of the kind), in the storage of `spare` (a text let go of) where it
// has more; the text depends on neither.
[[nodiscard]] std::string spliced_wire_text(const Json& body, const BodySplice& splice,
                                            std::size_t expected_bytes = 0, std::string spare = {});

}  // namespace flyvane_v2::core
