/*
 * Implements the side of Evidence that deals in plain JSON, plus the operations that work on a
 * holder of any kind. Three models carry plain JSON: one that owns its value, one that points at a
 * value shared with other owners, and one whose owner builds it on first read. Each is recognised
 * by the address its tag() returns, and json() maps all three to one pointer that the dereference,
 * mutable_json, take_json and alike build on. Changes are made only inside an owning model that
 * this field alone holds; otherwise the value is copied first.
 */
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

#include <ostream>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/same_json.hpp"

namespace flyvane_v2::core {

// A plain JSON value on the field: written as it stands.
struct Evidence::JsonModel final : Model {
  explicit JsonModel(Json json) : value(std::move(json)) {}
  [[nodiscard]] Json to_json() const override { return value; }
  void write_json(pyjson::TextWriter& writer) const override { writer.value(value); }
  [[nodiscard]] const void* tag() const noexcept override { return &kTag<Json>; }
  [[nodiscard]] std::size_t held_bytes() const noexcept override {
    return SHARED_BLOCK_BYTES + sizeof(JsonModel) + json_held_bytes(value);
  }
  Json value;
};

// A plain JSON value owned elsewhere too: never changed in place.
struct Evidence::SharedJsonModel final : Model {
  explicit SharedJsonModel(std::shared_ptr<const Json> json) : value(std::move(json)) {}
  [[nodiscard]] Json to_json() const override { return *value; }
  void write_json(pyjson::TextWriter& writer) const override { writer.value(*value); }
  [[nodiscard]] const void* tag() const noexcept override { return &kSharedTag; }
  [[nodiscard]] std::size_t held_bytes() const noexcept override { return SHARED_BLOCK_BYTES + sizeof(SharedJsonModel); }
  // A tag apart from kTag<Json> makes mutable_json and take_json copy even at a use count of 1,
  // since that count covers this model and not the other owners of the Json.
  static constexpr char kSharedTag = 0;
  std::shared_ptr<const Json> value;
};

// A plain JSON value written on its first read by the owner that shares it.
Json Evidence::DeferredJson::to_json() const { return value(); }
void Evidence::DeferredJson::write_json(pyjson::TextWriter& writer) const { writer.value(value()); }

Evidence Evidence::deferred_json(std::shared_ptr<const DeferredJson> value) {
  // The result is a set field holding JSON null, so has_value() is true.
  if (value == nullptr) return Evidence(Json());
  // Model is a private base, so the upcast is done here, where Evidence is a friend. The aliasing
  // pointer then shares the owner's reference count.
  const Model* model = value.get();
  return Evidence(std::shared_ptr<const Model>(std::move(value), model));
}

Evidence Evidence::shared_json(std::shared_ptr<const Json> value) {
  if (value == nullptr) return Evidence(Json());
  return Evidence(std::make_shared<const SharedJsonModel>(std::move(value)));
}

// Made non-const, so mutable_json may change the value of a model it owns alone.
Evidence::Evidence(Json value) : model_(std::make_shared<JsonModel>(std::move(value))) {}

Evidence::Evidence(std::optional<Json> value) {
  if (value.has_value()) model_ = std::make_shared<JsonModel>(std::move(*value));
}

const Json* Evidence::json() const noexcept {
  if (model_ == nullptr) return nullptr;
  if (model_->tag() == &kTag<Json>) return &static_cast<const JsonModel&>(*model_).value;
  if (model_->tag() == &SharedJsonModel::kSharedTag) return static_cast<const SharedJsonModel&>(*model_).value.get();
  // Written at most once; a failure to allocate it ends the program as any noexcept read would.
  if (model_->tag() == &DeferredJson::kDeferredTag) return &static_cast<const DeferredJson&>(*model_).value();
  // Records of every type end here.
  return nullptr;
}

bool Evidence::holds_shared_json() const noexcept {
  return model_ != nullptr && model_->tag() == &SharedJsonModel::kSharedTag;
}

const Evidence::DeferredJson* Evidence::deferred() const noexcept {
  if (model_ == nullptr || model_->tag() != &DeferredJson::kDeferredTag) return nullptr;
  return static_cast<const DeferredJson*>(model_.get());
}

const Json& Evidence::operator*() const noexcept {
  static const Json kNull;
  const Json* value = json();
  return value != nullptr ? *value : kNull;
}

Json& Evidence::mutable_json() {
  const Json* value = json();
  if (value == nullptr) {
    // A record held until now is dropped by this field, though other fields sharing it keep it.
    model_ = std::make_shared<JsonModel>(Json());
  } else if (model_.use_count() > 1 || model_->tag() != &kTag<Json>) {
    // The copy is finished before the assignment releases the old model, which value points into.
    model_ = std::make_shared<JsonModel>(*value);
  }
  // Sole owner of a model made non-const above or by the constructors.
  return const_cast<JsonModel&>(static_cast<const JsonModel&>(*model_)).value;
}

std::optional<Json> Evidence::take_json() {
  const Json* value = json();
  if (value == nullptr) {
    // A record is discarded here too, unlike take(), which leaves the field unchanged on a
    // mismatch.
    model_.reset();
    return std::nullopt;
  }
  // For an unshared owning model, mutable_json copies nothing and returns the stored value, which
  // is moved out before the reset below destroys it.
  std::optional<Json> out =
      model_.use_count() > 1 || model_->tag() != &kTag<Json> ? Json(*value) : std::move(mutable_json());
  model_.reset();
  return out;
}

Json Evidence::to_json() const { return model_ != nullptr ? model_->to_json() : Json(nullptr); }

void Evidence::write_json(pyjson::TextWriter& writer) const {
  if (model_ != nullptr) {
    model_->write_json(writer);
  } else {
    writer.null();
  }
}

std::optional<Json> Evidence::as_mapping() const {
  if (model_ == nullptr) return std::nullopt;
  // Whatever the JSON form is gets returned, with no check that it is an object.
  return model_->to_json();
}

bool Evidence::operator==(const Evidence& other) const {
  if (model_ == other.model_) return true;
  if (model_ == nullptr || other.model_ == nullptr) return false;
  // A record equals a plain value with the same JSON, while unset differs from a stored JSON null.
  return model_->to_json() == other.model_->to_json();
}

bool Evidence::alike(const Evidence& other) const {
  if (model_ == other.model_) return true;
  // An owned and a shared plain value have different tags, so they are not alike even with equal
  // contents.
  if (model_ == nullptr || other.model_ == nullptr || model_->tag() != other.model_->tag()) return false;
  if (deferred() != nullptr) return false;
  // Equal tags mean the other side is plain JSON too, so its json() is not null.
  if (const Json* value = json()) return same_json(*value, *other.json());
  pyjson::TextWriter mine;
  pyjson::TextWriter theirs;
  model_->write_json(mine);
  other.model_->write_json(theirs);
  return mine.take() == theirs.take();
}

std::ostream& operator<<(std::ostream& out, const Evidence& evidence) {
  if (!evidence.has_value()) return out << "unset";
  return out << pyjson::dumps(evidence.to_json());
}

}  // namespace flyvane_v2::core
