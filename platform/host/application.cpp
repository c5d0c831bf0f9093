#include "platform/host/application.h"

#include <cstdio>
#include <cstring>

#include "kernel/linkmap.h"
#include "platform/host/kernel.h"

#include "platform/host/sanitizer.h"

namespace host {

namespace {
constexpr Value MaxStatusLength = 32;

// The bounce buffer's bytes past the length asked for carry this pattern
// while the driver runs: a driver that writes past the length (a whole record
// for a short read, say) changes them, whatever the length, unless it writes
// the pattern's own byte there. The pattern differs from byte to byte (so a
// shifted copy changes it too) and keeps to 0x80..0xFE, away from the zeros,
// small counts and all-ones a record mostly holds. Under AddressSanitizer the
// tail is also poisoned, which catches any byte at the faulty write itself.
uint8_t tailPattern(size_t i) { return uint8_t(0x80u + (i * 37u) % 127u); }

using sanitizer::poison;
}  // namespace

bool Application::passwordOk(const std::string& password) const {
    // Compare without an early exit, as a password check should.
    const std::string& expected = system_.options().resourcePassword;
    unsigned diff = unsigned(expected.size() ^ password.size());
    for (size_t i = 0; i < password.size(); ++i)
        diff |= unsigned(uint8_t(password[i]) ^ uint8_t(i < expected.size() ? expected[i] : 0));
    return diff == 0;
}

std::optional<Device> Application::procureDevice(const std::string& name, const std::string& password) {
    if (!up_ || !passwordOk(password) || system_.halted()) return std::nullopt;
    auto it = devices_.find(name);
    if (it == devices_.end()) return std::nullopt;
    DeviceObject* object = system_.kernel().deviceObject(it->second);
    if (!object) return std::nullopt;
    return Device(&system_, it->second, object);
}

std::optional<Region> Application::procureRegion(const std::string& name, const std::string& password) {
    if (!up_ || !passwordOk(password) || system_.halted()) return std::nullopt;
    auto it = regions_.find(name);
    if (it == regions_.end()) return std::nullopt;
    const MemoryMapEntry& e = it->second;
    // The application runs on the same processor. It maps a region as its
    // device reaches it, so that the two agree without cache maintenance: the
    // pages the image links for devices that use the uncached alias
    // ("_twibuf0", "_nandflashbuf") uncached, the pages the platform places
    // (the DMX pages, which the driver writes through the cache) cached.
    const bool uncached = e.first == linkmap::TwiBuffer || e.first == linkmap::NandFlashBuffer;
    const Value size = e.last - e.first + 1;
    sim::Board& board = system_.board();
    uint8_t* data = uncached ? board.bus.storage(e.first + 0x80000000u, size)
                             : board.dcache.covers(e.first) ? board.dcache.cpuView(e.first, size)
                                                            : board.bus.storage(e.first, size);
    if (!data) return std::nullopt;
    return Region{name, e.first, e.last, data};
}

Error Application::readRegister(IODeviceVector* v, Value reg, Value* value) {
    if (!v->ReadRegister) return OperationNotImplemented;
    Error e = Failure;
    // The driver writes the caller's word itself (or leaves it alone).
    system_.guarded([&] { e = v->ReadRegister(v, reg, value); });
    return system_.halted() ? Failure : e;
}

Error Application::writeRegister(IODeviceVector* v, Value reg, Value value) {
    if (!v->WriteRegister) return OperationNotImplemented;
    Error e = Failure;
    system_.guarded([&] { e = v->WriteRegister(v, reg, value); });
    return system_.halted() ? Failure : e;
}

Error Application::readStatus(IODeviceVector* v, Value kind, void* buffer, Value length) {
    if (length < 1 || length > MaxStatusLength) return IllegalLength;
    if (!buffer) return MustNotBeNULL;
    if (kind == 0) {
        // Kind 0 is the kernel's: the registered name, zero-padded.
        std::memset(buffer, 0, length);
        std::strncpy(static_cast<char*>(buffer), v->Name ? v->Name : "", length);
        return Success;
    }
    if (!v->ReadStatus) return OperationNotImplemented;
    std::memset(v->Bounce, 0, length);
    for (size_t i = length; i < sizeof v->Bounce; ++i) v->Bounce[i] = tailPattern(i);
    // The kernel's fields behind the bounce buffer, which a write past its end
    // would reach.
    const Value coherentIn = v->CoherentIn, coherentOut = v->CoherentOut;
    void* const driver = v->Driver;
    Error e = Failure;
    poison(v->Bounce + length, sizeof v->Bounce - length, true);
    system_.guarded([&] { e = v->ReadStatus(v, kind, v->Bounce, length); });
    poison(v->Bounce + length, sizeof v->Bounce - length, false);
    bool past = v->CoherentIn != coherentIn || v->CoherentOut != coherentOut || v->Driver != driver;
    for (size_t i = length; i < sizeof v->Bounce; ++i) past |= v->Bounce[i] != tailPattern(i);
    if (past) {
        char what[96];
        std::snprintf(what, sizeof what, "status read of kind %u wrote past its length of %u bytes", unsigned(kind),
                      unsigned(length));
        system_.board().bus.guestError(0, kind, true, what);
    }
    std::memset(v->Bounce + length, 0, sizeof v->Bounce - length);
    if (system_.halted()) return Failure;
    if (e == Success) std::memcpy(buffer, v->Bounce, length);
    return e;
}

Error Application::writeStatus(IODeviceVector* v, Value kind, const void* buffer, Value length) {
    if (length < 1 || length > MaxStatusLength) return IllegalLength;
    if (!buffer) return MustNotBeNULL;
    if (kind == 0) return Failure;  // the name is the kernel's, not writable
    if (!v->WriteStatus) return OperationNotImplemented;
    std::memset(v->Bounce, 0, sizeof v->Bounce);
    std::memcpy(v->Bounce, buffer, length);
    Error e = Failure;
    system_.guarded([&] { e = v->WriteStatus(v, kind, v->Bounce, length); });
    return system_.halted() ? Failure : e;
}

// ---- Device ----------------------------------------------------------------

Error Device::readRegister(Value reg, Value* value) { return system_->application().readRegister(vector_, reg, value); }
Error Device::writeRegister(Value reg, Value value) { return system_->application().writeRegister(vector_, reg, value); }
Error Device::readStatus(Value kind, void* buffer, Value length) {
    return system_->application().readStatus(vector_, kind, buffer, length);
}
Error Device::writeStatus(Value kind, const void* buffer, Value length) {
    return system_->application().writeStatus(vector_, kind, buffer, length);
}

bool Device::wait(sim::Time timeout) {
    bool got = false;
    system_->guarded([&] { got = system_->kernel().waitDevice(object_, timeout); });
    return got && !system_->halted();
}

bool Device::notificationPending() const { return object_->notified; }
const char* Device::name() const { return vector_->Name; }

}  // namespace host
