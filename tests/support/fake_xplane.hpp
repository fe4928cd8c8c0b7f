// A fake X-Plane that reads the listener's RREF subscriptions and answers them. Tests run it
// on a free loopback port (`on_free_port`), point the listener's simulator endpoint at
// `address()`, and it answers, as X-Plane does, at the address the latest subscription came
// from. Only the flight test, which runs the product itself (it has no setting for these),
// puts it on X-Plane's own 127.0.0.1:49000 (`open`), answering the product's listener at
// 0.0.0.0:50000 whoever else subscribes there; ctest serialises those fixed ports with a
// resource lock, and where another program holds them `open` gives nothing and says why.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/little_endian.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::test {

class FakeXPlane {
 public:
  [[nodiscard]] static std::unique_ptr<FakeXPlane> open(std::string& why_not) {
    try {
      auto sim = std::make_unique<UdpPeer>("127.0.0.1", 49000);
      const UdpPeer listener_port("0.0.0.0", 50000);
      sim->set_receive_buffer(4 << 20);
      return std::unique_ptr<FakeXPlane>(new FakeXPlane(std::move(sim)));
    } catch (const std::runtime_error& error) {
      why_not = std::string("the fixed X-Plane ports are taken: ") + error.what();
      return nullptr;
    }
  }

  // The subscriptions so far: one 413-byte "RREF" request per dataref, with its index. On a
  // free port the replies go to the sender of the latest one (a rebuilt listener subscribes
  // from a new socket of its own).
  const std::map<std::string, std::uint32_t>& read_requests() {
    for (const PeerDatagram& request : sim_->received()) {
      if (request.bytes.size() != 413 || request.bytes.compare(0, 5, std::string("RREF\0", 5)) != 0) continue;
      std::int32_t hz = 0;
      std::uint32_t index = 0;
      std::memcpy(&hz, request.bytes.data() + 5, 4);
      std::memcpy(&index, request.bytes.data() + 9, 4);
      const std::string dataref(request.bytes.c_str() + 13);
      // X-Plane keys a subscription by its subscriber and index: a 0 Hz request ends only
      // the one replies go to now, never a dataref's new index after a re-plan moved it, nor
      // a rebuilt listener's through its predecessor's socket.
      if (hz == 0) {
        const auto now = index_of_.find(dataref);
        if (now == index_of_.end() || now->second != index || (follows_subscriber_ && !(request.sender == listener_))) {
          continue;
        }
      }
      index_of_[dataref] = index;
      hz_of_[dataref] = hz;
      if (follows_subscriber_) listener_ = request.sender;
    }
    return index_of_;
  }
  // The replies a second the latest request for `dataref` asked for (0: none asked, or the
  // subscription ended).
  [[nodiscard]] std::int32_t requested_hz(const std::string& dataref) const {
    const auto found = hz_of_.find(dataref);
    return found == hz_of_.end() ? 0 : found->second;
  }
  [[nodiscard]] std::optional<std::uint32_t> index_of(const std::string& dataref) const {
    const auto found = index_of_.find(dataref);
    return found == index_of_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
  }

  // A fake X-Plane on a free loopback port, for a listener whose simulator endpoint is
  // `address()`; until a subscription arrives it answers at `listener`.
  [[nodiscard]] static std::unique_ptr<FakeXPlane> on_free_port(const platform::Ipv4Address& listener = {}) {
    auto sim = std::make_unique<UdpPeer>("127.0.0.1", 0);
    sim->set_receive_buffer(4 << 20);
    auto fake = std::unique_ptr<FakeXPlane>(new FakeXPlane(std::move(sim)));
    fake->listener_ = listener;
    fake->follows_subscriber_ = true;
    return fake;
  }
  [[nodiscard]] const platform::Ipv4Address& address() const { return sim_->address(); }

  // RREF replies for the subscribed datarefs among `values`, split into datagrams of at most
  // 100 values as X-Plane bounds its replies; answers how many datagrams went out.
  std::int64_t send_values(const std::map<std::string, float>& values) {
    std::vector<std::string> records;
    for (const auto& [path, value] : values) {
      if (const auto index = index_of(path)) records.push_back(le32(*index) + le_float(value));
    }
    std::int64_t sent = 0;
    for (std::size_t first = 0; first < records.size(); first += 100) {
      std::string datagram = "RREF,";
      for (std::size_t i = first; i < std::min(records.size(), first + 100); ++i) datagram += records[i];
      (void)sim_->send(datagram, listener_);
      ++sent;
    }
    return sent;
  }

 private:
  explicit FakeXPlane(std::unique_ptr<UdpPeer> sim) : sim_(std::move(sim)) {}
  std::unique_ptr<UdpPeer> sim_;
  platform::Ipv4Address listener_{"127.0.0.1", 50000};
  bool follows_subscriber_ = false;
  std::map<std::string, std::uint32_t> index_of_;
  std::map<std::string, std::int32_t> hz_of_;
};

}  // namespace flyvane_v2::test
