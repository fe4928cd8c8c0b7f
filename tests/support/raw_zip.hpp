// ZIP archives written byte by byte, for readers that must refuse what no honest writer
// makes: any flag, external attributes, stored CRC or declared size, each member stored
// (method 0) unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flyvane_v2::test {

struct RawZipMember {
  RawZipMember(std::string member_name, std::string member_data)
      : name(std::move(member_name)), data(std::move(member_data)) {}

  std::string name;
  std::string data;
  std::uint16_t flags = 0x0800;                    // general-purpose bits (UTF-8 names)
  std::uint32_t external_attributes = 0100644u << 16;  // a regular Unix file
  std::uint16_t method = 0;
  std::optional<std::uint32_t> crc;               // the data's CRC-32 when absent
  std::optional<std::uint32_t> declared_size;     // the data's length when absent
  std::optional<std::uint32_t> declared_compressed_size;
};

[[nodiscard]] inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The whole archive: local headers and data, then the central directory and its end record.
[[nodiscard]] inline std::string raw_zip(const std::vector<RawZipMember>& members) {
  const auto put16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  const auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
  };
  std::string out;
  std::string directory;
  for (const RawZipMember& member : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = member.crc.value_or(crc32_of(member.data));
    const std::uint32_t size = member.declared_size.value_or(static_cast<std::uint32_t>(member.data.size()));
    const std::uint32_t compressed =
        member.declared_compressed_size.value_or(static_cast<std::uint32_t>(member.data.size()));
    const auto header = [&](std::string& s) {
      put16(s, member.flags);
      put16(s, member.method);
      put32(s, 0);  // DOS time and date
      put32(s, crc);
      put32(s, compressed);
      put32(s, size);
      put16(s, static_cast<std::uint32_t>(member.name.size()));
      put16(s, 0);  // extra field
    };
    put32(out, 0x04034b50);
    put16(out, 20);
    header(out);
    out += member.name;
    out += member.data;
    put32(directory, 0x02014b50);
    put16(directory, 0x0314);  // made by Unix
    put16(directory, 20);
    header(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, member.external_attributes);
    put32(directory, offset);
    directory += member.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace flyvane_v2::test
