// "TwiDev0": raw two-wire transfers, raw EEPROM reads and writes and the
// parameter store for the application. A status write (kind = operation,
// data = TwiRequest) runs one operation to its end inside the caller's kernel
// call; the outcome is left in the status word and two byte counts, read
// through registers. The data of every operation starts at offset 0 of the
// page "_twibuf0", which the device reaches through its uncached alias, so
// neither side needs a cache flush. No interrupt, no task, no lock: the
// application issues one request at a time.
#include "at91sam9263_sw_i2c.h"

#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"
#include "kernel/linkmap.h"

using namespace twidev;

TwiDevice twiDevice;

namespace {

TwiDevice& dev = twiDevice;

constexpr uint32_t LineMask = 0x30;  // PB4 SDA, PB5 SCL

// Running and done values of operations 1 to 8 (0: no such operation).
struct OperationStatus {
    Value running, done;
};
constexpr OperationStatus operationStatus[] = {
    {0, 0},
    {BusReadRunning, BusReadDone},
    {EepromReadRunning, EepromReadDone},
    {ParameterReadRunning, ParameterReadDone},
    {BusWriteRunning, BusWriteDone},
    {EepromWriteRunning, EepromWriteDone},
    {ParameterWriteRunning, ParameterWriteDone},
    {0, 0},
    {CommitStatus, CommitStatus},
};
constexpr Value LastOperation = Commit;

// Failure values of results 1 to 8.
constexpr Value failureStatus[] = {Failed,           FailedClockStretch, FailedSclLowAtStart,  FailedSclHeldAtStop,
                                   FailedAddressNack, FailedSubAddressNack, FailedDataNack, FailedImageTooLong};

bool runs(Value operation) { return operation <= LastOperation && operationStatus[operation].running != 0; }

// A raw transfer by sub-address length; 4 or more transfers nothing. A count
// beyond the page is refused before any bus activity (result 1, the count as
// the request gave it), so no transfer reaches outside "_twibuf0".
int busTransfer(const TwiRequest& r, bool read, uint16_t* count) {
    if (*count > PageSize) return twi::SdaHeldAfterStop;
    const uint8_t address = static_cast<uint8_t>(r.deviceAddress << 1);
    uint8_t* const data = dev.buffer;
    switch (r.subAddressLength) {
    case 0:
        return read ? TWIRead(address, data, count) : TWIWrite(address, data, count);
    case 1: {
        const uint8_t sub = static_cast<uint8_t>(r.subAddress);
        return read ? TWIReadSub1(address, sub, data, count) : TWIWriteSub1(address, sub, data, count);
    }
    case 2: {
        const uint16_t sub = static_cast<uint16_t>(r.subAddress);
        return read ? TWIReadSub2(address, sub, data, count) : TWIWriteSub2(address, sub, data, count);
    }
    case 3:
        return read ? TWIReadSub3(address, r.subAddress, data, count) : TWIWriteSub3(address, r.subAddress, data, count);
    default:
        return twi::Ok;
    }
}

void runOperation(Value operation) {
    const TwiRequest& r = dev.request;
    const uint16_t low16 = static_cast<uint16_t>(r.subAddress);
    uint16_t count = r.count;
    dev.status = operationStatus[operation].running;
    int result = twi::Ok;
    switch (operation) {
    case BusRead:
        dev.readCount = 0;
        result = busTransfer(r, true, &count);
        dev.readCount = count;
        break;
    case EepromRead:
        dev.readCount = 0;
        result = ReadEEprom_24LC16(low16, dev.buffer, &count);
        dev.readCount = count;
        break;
    case ParameterRead: {
        dev.readCount = 0;
        uint8_t length = static_cast<uint8_t>(count);
        result = readEEpromParameter(low16, dev.buffer, &length);
        dev.readCount = (count & 0xFF00u) | length;
        break;
    }
    case BusWrite:
        result = busTransfer(r, false, &count);
        dev.writeCount = count;
        break;
    case EepromWrite:
        result = WriteEEprom_24LC16(low16, dev.buffer, &count);
        dev.writeCount = count;
        break;
    case ParameterWrite:
        result = WriteEEpromParameter(low16, dev.buffer, static_cast<uint8_t>(count));
        dev.writeCount = count;
        break;
    case Commit:
        result = CommitBuffer();
        break;
    default:
        break;
    }
    updateStatus(operation, result);
}

}  // namespace

extern "C" {

void updateStatus(Value operation, int result) {
    if (result == twi::Ok) {
        if (runs(operation)) dev.status = operationStatus[operation].done;
        return;
    }
    const bool known = result >= 1 && result <= int(sizeof failureStatus / sizeof failureStatus[0]);
    dev.status = known ? failureStatus[result - 1] : Value(Failed);
}

Value dev_at91sam926x_twi_init(Value unit) {
    dev.buffer = hw::ptr<uint8_t>(linkmap::TwiBuffer + at91::mem::UNCACHED_ALIAS_OFFSET, PageSize);
    dev.unit = unit;
    strcpy(dev.deviceName, "TwiDev0");
    memset(&dev.request, 0, sizeof dev.request);
    TWIInit();
    dev.vector.Create = twiCreate;
    dev.vector.ReadRegister = twiReadRegister;
    dev.vector.WriteRegister = twiWriteRegister;
    dev.vector.ReadStatus = twiReadStatus;
    dev.vector.WriteStatus = twiWriteStatus;
    if (RegisterIODeviceVector(&dev.vector, dev.deviceName) != Success) return 1;
    (void)InitEEpromParameters();
    return 0;
}

Error twiCreate(IODeviceVector* vector) {
    (void)vector;
    return Success;
}

Error twiReadRegister(IODeviceVector* vector, Value reg, Value* value) {
    (void)vector;
    switch (reg) {
    case RegIdentify: {
        const int r = IdentifyValidSector();
        *value = r == twi::Ok ? SectorLoaded : r == twi::NoImage ? NoSectorImage : Failed;
        return Success;
    }
    case RegReadCount:
        *value = dev.readCount;
        dev.readCount = 0;
        return Success;
    case RegWriteCount:
        *value = dev.writeCount;
        dev.writeCount = 0;
        return Success;
    case RegStatus:
        *value = dev.status;
        return Success;
    case RegLines:  // as they are: the lines are not released first
        *value = hw::read32(at91::pio::PIOB + at91::pio::PDSR) & LineMask;
        return Success;
    default:
        return Failure;
    }
}

Error twiWriteRegister(IODeviceVector* vector, Value reg, Value value) {
    (void)value;
    switch (reg) {
    case RegInit:
        TWIInit();
        return Success;
    case RegSetStatus:
        dev.status = StatusSetByRegister17;
        INTERRUPT_IODeviceNotifyTask(vector);
        return Success;
    default:
        return reg < FirstRefusedWrite ? Success : Failure;
    }
}

Error twiReadStatus(IODeviceVector* vector, Value kind, void* buffer, Value length) {
    (void)vector;
    (void)kind;
    (void)buffer;
    (void)length;
    return Success;
}

Error twiWriteStatus(IODeviceVector* vector, Value kind, void* buffer, Value length) {
    // The request record is 12 bytes and the page pointer follows it: a longer
    // status write is cut to the request.
    const Value bytes = length < sizeof(TwiRequest) ? length : Value(sizeof(TwiRequest));
    if (buffer) memcpy(&dev.request, buffer, bytes);
    if (runs(kind)) runOperation(kind);
    INTERRUPT_IODeviceNotifyTask(vector);
    return Success;
}

}  // extern "C"
