// The per-user device signing key and serial, owned by the main object.
#pragma once

#include <string>

namespace Brask {

class DeviceIdentity {
 public:
  DeviceIdentity() = default;
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;
  virtual ~DeviceIdentity() = default;

  // Loads or creates the key; false when no identity can be had.
  virtual bool ensure();
  virtual std::string serial() const;
  virtual bool is_hardware_backed() const;
};

}  // namespace Brask
