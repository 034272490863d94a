// Reading the data sources' settings from the host database.
#include "settings.h"

#include <cstring>
#include <string_view>

namespace sablewick {

namespace {

// The cell's value into *value; false when the path does not fit a
// HostString's 127 characters (a 128-byte buffer's worth).
bool readCell(const HostSession& session, const char* dataSource, const char* key,
              extension::UniqueValue& value) noexcept {
  // Built by hand: the statement procedures read ".queryTimeout" on every
  // call, and a formatted print costs more than the host's lookup.
  static constexpr std::string_view kPrefix = "user.prefs_odbc.datasources.";
  const std::size_t nameLength = std::strlen(dataSource);
  const std::size_t keyLength = std::strlen(key);
  if (kPrefix.size() + nameLength + keyLength > 127) return false;
  HostString hostPath{};
  hostPath.length = static_cast<std::uint8_t>(kPrefix.size() + nameLength + keyLength);
  std::memcpy(hostPath.text, kPrefix.data(), kPrefix.size());
  std::memcpy(hostPath.text + kPrefix.size(), dataSource, nameLength);
  std::memcpy(hostPath.text + kPrefix.size() + nameLength, key, keyLength);
  session.host->getTableValue(session.root, &hostPath, value.put());
  return true;
}

}  // namespace

std::optional<std::int32_t> readSetting(const HostSession& session, const char* dataSource,
                                        const char* key) noexcept {
  extension::UniqueValue value(session.host, session.root);
  if (!readCell(session, dataSource, key, value) || value.get().typeCode != kTypeLong)
    return std::nullopt;
  return static_cast<std::int32_t>(value.get().contents);
}

TextSetting readTextSetting(const HostSession& session, const char* dataSource, const char* key,
                            std::size_t limit, std::string* out) {
  extension::UniqueValue value(session.host, session.root);
  if (!readCell(session, dataSource, key, value) || value.get().typeCode != kTypeText)
    return TextSetting::none;
  const std::size_t size = session.host->getHandleSize(value.get().contents);
  if (size > limit) return TextSetting::unusable;
  const extension::HandleLock lock(session.host, value.get().contents);
  if (size > 0 && !lock.bytes()) return TextSetting::unusable;
  out->assign(lock.bytes() ? lock.bytes() : "", size);
  // A zero byte would end the statement early, cutting it silently.
  if (out->find('\0') != std::string::npos) return TextSetting::unusable;
  return TextSetting::read;
}

}  // namespace sablewick
