// Typed evidence on a sample: records the program reads by member, written as JSON only
// where a sample leaves the pass (to_dict, field_json, the writers) or where a consumer
// walks evidence by key (the mapping view).
//
// A sample field of type `Evidence` holds one finished record behind shared immutable
// ownership: copying the sample shares the record, and nothing changes a record once it
// is on a sample. A step that extends evidence builds the extended record (copying the
// few shared pointers of the old one) and stores that.
//
// Adding a record:
//   1. List its members once, in JSON key order, as X(type, name) rows:
//        #define FLYVANE_GEAR_TRACE_MEMBERS(X) X(std::string, source) X(std::optional<double>, ratio)
//      Texts of a vocabulary are its enum (base/enum_names.hpp), an absent value is
//      std::optional (written as null), a nested record is a struct with to_json() or a
//      std::shared_ptr<const Record> to share one that another record holds too.
//   2. Declare the struct from the list and give it to_json():
//        struct GearTrace {
//          FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_GEAR_TRACE_MEMBERS)
//          [[nodiscard]] Json to_json() const;
//        };
//   3. In the .cpp, with evidence_record_json.hpp included:
//        Json GearTrace::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_GEAR_TRACE_MEMBERS); }
//   4. Give the sample field the type `Evidence` and store the record with
//      `sample.field = Evidence::of(std::move(record))`; readers take `sample.field.get<GearTrace>()`.
//   The golden replay (tests/core/adapters/golden_*) proves the JSON unchanged.
//   5. Optionally, for a record written often, declare `void write_json(pyjson::TextWriter&) const`
//      and define it with FLYVANE_EVIDENCE_RECORD_WRITE_JSON(LIST) (evidence_record_json.hpp): the
//      sample's text (TelemetrySample::to_dict_text) then skips the record's JSON tree.
//   6. Give it FLYVANE_HELD_BYTES(LIST) (base/held_bytes.hpp) in the struct, so a cache that
//      keeps samples counts what the record holds from its members; a member of a class type
//      of its own tells its held bytes too (the compiler asks for it).
//
// A field can also hold a plain JSON value (evidence written by a producer that has no
// record yet, the sample's mapping fields, or a test): `sample.field = json;` keeps working
// and is written as given. Readers take it with `*field` / `field->`; a producer that
// extends the value in place takes `field.mutable_json()`, which copies only when another
// sample still shares it, so a change never reaches a copy.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

// Expands a member list into member declarations (value-initialised).
#define FLYVANE_EVIDENCE_RECORD_MEMBER_DECLARE(type, name) type name{};
#define FLYVANE_EVIDENCE_RECORD_MEMBERS(LIST) LIST(FLYVANE_EVIDENCE_RECORD_MEMBER_DECLARE)

namespace flyvane_v2::core {

class Evidence {
  // What a field holds: a record, a plain JSON value or a value its owner writes.
  struct Model {
    virtual ~Model() = default;
    [[nodiscard]] virtual Json to_json() const = 0;
    virtual void write_json(pyjson::TextWriter& writer) const = 0;
    [[nodiscard]] virtual const void* tag() const noexcept = 0;
    [[nodiscard]] virtual std::size_t held_bytes() const noexcept = 0;
  };

 public:
  Evidence() noexcept = default;
  Evidence(std::nullopt_t) noexcept {}  // NOLINT: implicit, as the optional field was
  // A plain JSON value, shared from here on (null too: it is written as null).
  Evidence(Json value);  // NOLINT: implicit, so producers without a record keep assigning JSON
  // Unset for nullopt, else the plain JSON value.
  Evidence(std::optional<Json> value);  // NOLINT: implicit, as the optional field was
  // A plain JSON value that another owner holds too (an aliasing pointer into a larger
  // immutable document, say), shared instead of copied; read as any plain value, copied
  // on the first change. Null for a null pointer.
  [[nodiscard]] static Evidence shared_json(std::shared_ptr<const Json> value);
  // A plain JSON value its owner writes once, on the first read from any thread (a member
  // of a published document written only when someone asks for it): read as any plain
  // value, copied on the first change.
  // The value is its own model: a field shares its owner's hold on it, nothing allocated.
  class DeferredJson : private Model {
   public:
    // The same value on every call, built at most once.
    [[nodiscard]] virtual const Json& value() const = 0;

   private:
    friend class Evidence;
    [[nodiscard]] Json to_json() const final;
    void write_json(pyjson::TextWriter& writer) const final;
    [[nodiscard]] const void* tag() const noexcept final { return &kDeferredTag; }
    [[nodiscard]] std::size_t held_bytes() const noexcept final { return 0; }
    static constexpr char kDeferredTag = 0;
  };
  [[nodiscard]] static Evidence deferred_json(std::shared_ptr<const DeferredJson> value);

  // The finished record, shared from here on. R writes its form with `Json to_json() const`.
  template <class R>
  [[nodiscard]] static Evidence of(R&& record) {
    // Made non-const, so take() may move the record out of a holder it owns alone. Handed
    // on by reference: a record of a few hundred bytes is moved once, into its holder.
    using Record = std::remove_cvref_t<R>;
    return Evidence(std::make_shared<Holder<Record>>(std::forward<R>(record)));
  }
  // A default record made in its holder and stored in `field`, returned for a builder that
  // fills it in place while `field` alone holds it: no record is moved in, none destroyed
  // after. A builder that may fail fills a field of its own and stores that once done.
  template <class R>
  [[nodiscard]] static R& emplace(Evidence& field) {
    auto holder = std::make_shared<Holder<R>>();
    R& record = holder->record;
    field.model_ = std::move(holder);
    return record;
  }

  [[nodiscard]] bool has_value() const noexcept { return model_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  void reset() noexcept { model_.reset(); }

  // The record when the field holds one of type R; nullptr when unset or of another kind.
  template <class R>
  [[nodiscard]] const R* get() const noexcept {
    if (model_ == nullptr || model_->tag() != &kTag<R>) return nullptr;
    return &static_cast<const Holder<R>&>(*model_).record;
  }
  // The JSON value when the field holds a plain one; nullptr otherwise.
  [[nodiscard]] const Json* json() const noexcept;
  // Whether the plain value is one another owner holds (shared_json): keeping the field
  // keeps whatever that owner's pointer keeps, a larger document say.
  [[nodiscard]] bool holds_shared_json() const noexcept;
  // The source of a deferred value, for a reader that can answer from its owner's typed
  // form without having the value written; nullptr for any other kind.
  [[nodiscard]] const DeferredJson* deferred() const noexcept;
  // The plain JSON value, as the optional field gave it; a JSON null when the field is
  // unset or holds a record (so a lookup into it fails as on a non-object, never crashes).
  [[nodiscard]] const Json& operator*() const noexcept;
  [[nodiscard]] const Json* operator->() const noexcept { return &**this; }
  // The plain JSON value for changing in place; a JSON null is stored first when the field
  // is unset or holds a record. Copies the value first when another owner shares it.
  [[nodiscard]] Json& mutable_json();
  // Moves the plain JSON value out (copied when shared) and leaves the field unset;
  // nullopt when the field was unset or held a record.
  [[nodiscard]] std::optional<Json> take_json();
  // Moves the record of type R out (copied when shared), for a step that extends it, and
  // leaves the field unset; nullopt, and the field unchanged, when it holds no R.
  template <class R>
  [[nodiscard]] std::optional<R> take() {
    const R* held = get<R>();
    if (held == nullptr) return std::nullopt;
    // Sole owner of a holder made non-const by of().
    std::optional<R> out =
        model_.use_count() > 1 ? std::optional<R>(*held) : std::optional<R>(std::move(*const_cast<R*>(held)));
    model_.reset();
    return out;
  }
  // The record of type R, for a step that finishes it in place, while this field alone holds
  // it (nobody else can see it change); nullptr when it holds no R or shares it.
  template <class R>
  [[nodiscard]] R* sole_record() noexcept {
    const R* held = get<R>();
    // Sole owner of a holder made non-const by of().
    return held != nullptr && model_.use_count() == 1 ? const_cast<R*>(held) : nullptr;
  }

  // What the field keeps alive, without writing it: its holder's block and what the record's
  // members or the plain value's nodes hold. A value shared with another owner (shared_json,
  // a deferred value) is that owner's to count: its holder alone.
  [[nodiscard]] std::size_t held_bytes() const noexcept { return model_ != nullptr ? model_->held_bytes() : 0; }

  // The written form: the record's JSON, or null when unset.
  [[nodiscard]] Json to_json() const;
  // The same form as text, straight from a record that writes itself
  // (`void write_json(pyjson::TextWriter&) const`), else from its JSON form.
  void write_json(pyjson::TextWriter& writer) const;
  // The evidence as a mapping, built on demand, for consumers that walk it by key:
  // exactly what the field held when it was a JSON value (nullopt when unset).
  [[nodiscard]] std::optional<Json> as_mapping() const;

  // Equal when both are unset, share one record, or have equal JSON forms.
  [[nodiscard]] bool operator==(const Evidence& other) const;
  [[nodiscard]] bool operator==(std::nullopt_t) const noexcept { return !has_value(); }
  // Whether both hold one value (one holder); false when either is unset.
  [[nodiscard]] bool same_holder(const Evidence& other) const noexcept {
    return model_ != nullptr && model_ == other.model_;
  }
  // Whether `other` could stand for this value: both unset, one holder, or two of one kind
  // that write the same text (a record of one type by its text, a plain value by same_json).
  // Stricter than ==, which calls 1 and 1.0 equal. A deferred value is alike only to itself:
  // comparing it would write it.
  [[nodiscard]] bool alike(const Evidence& other) const;

 private:
  template <class R>
  struct Holder final : Model {
    // Provided, so that emplace's value-initialisation does not zero the whole holder first
    // (a record of up to a few kilobytes, its members then set again): the record is made
    // as `R{}` makes it, each member from its own initialiser.
    Holder() : record{} {}  // NOLINT(modernize-use-equals-default)
    template <class From>
    explicit Holder(From&& value) : record(std::forward<From>(value)) {}
    [[nodiscard]] Json to_json() const override { return record.to_json(); }
    void write_json(pyjson::TextWriter& writer) const override {
      if constexpr (requires { record.write_json(writer); }) {
        record.write_json(writer);
      } else {
        writer.value(record.to_json());
      }
    }
    [[nodiscard]] const void* tag() const noexcept override { return &kTag<R>; }
    [[nodiscard]] std::size_t held_bytes() const noexcept override {
      static_assert(TellsHeldBytes<R>, "a record on a sample tells what it holds");
      return SHARED_BLOCK_BYTES + sizeof(Holder) + record.held_bytes();
    }
    R record;
  };
  struct JsonModel;
  struct SharedJsonModel;
  // One address per record type, the same in every translation unit.
  template <class R>
  static constexpr char kTag = 0;

  explicit Evidence(std::shared_ptr<const Model> model) noexcept : model_(std::move(model)) {}

  std::shared_ptr<const Model> model_;
};

// The JSON form as Python writes it, for test failure messages.
std::ostream& operator<<(std::ostream& out, const Evidence& evidence);

}  // namespace flyvane_v2::core
