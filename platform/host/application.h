// The application's side of the kernel: the resource manager's registry and
// requests, and the device calls with the kernel's own rules.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "bsp/bsp.h"
#include "platform/host/system.h"

namespace host {

class Application {
public:
    explicit Application(System& system) : system_(system) {}

    // The resource manager's registry, filled by the "System Resources" boot
    // module with every device and every named memory-map region.
    void registerDevice(const std::string& name, IODeviceVector* vector) { devices_[name] = vector; }
    void registerRegion(const MemoryMapEntry& entry) { regions_[entry.name] = entry; }
    bool resourceManagerUp() const { return up_; }
    void setResourceManagerUp() { up_ = true; }

    std::optional<Device> procureDevice(const std::string& name, const std::string& password);
    std::optional<Region> procureRegion(const std::string& name, const std::string& password);

    // The kernel's device calls.
    Error readRegister(IODeviceVector* v, Value reg, Value* value);
    Error writeRegister(IODeviceVector* v, Value reg, Value value);
    Error readStatus(IODeviceVector* v, Value kind, void* buffer, Value length);
    Error writeStatus(IODeviceVector* v, Value kind, const void* buffer, Value length);

private:
    bool passwordOk(const std::string& password) const;

    System& system_;
    bool up_ = false;
    std::map<std::string, IODeviceVector*> devices_;
    std::map<std::string, MemoryMapEntry> regions_;
};

}  // namespace host
