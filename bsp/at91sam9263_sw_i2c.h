// The board's software two-wire (I2C) master on PB4 (SDA) and PB5 (SCL), the
// 24LC16 parameter EEPROM behind it, the parameter store kept in two sectors
// of that EEPROM, and the I/O device "TwiDev0" that offers all three to the
// application.
//
// The master, the EEPROM access and the store answer small results of their
// own (0 success, 1 to 9); the device turns them into its status word.
#pragma once
#include "kernel/iodevice.h"
#include "kernel/types.h"

// ---- the master ------------------------------------------------------------

namespace twi {
enum Result : int {
    Ok = 0,
    SdaHeldAfterStop = 1,   // also: out of range, not found, bad image (EEPROM, store)
    ClockStretchTimeout = 2,
    SclLowAtStart = 3,
    SclHeldAtStop = 4,
    AddressNack = 5,
    SubAddressNack = 6,
    DataNack = 7,
    ImageTooLong = 8,       // the store: the image would not fit
    NoImage = 9,            // the store: neither sector holds a mark
};
}  // namespace twi

extern "C" {
void TWISetSCL(int level);
void TWISetSDA(int level);
int TWIGetSCL();
int TWIGetSDA();
void TWIDelay(Value units);

int TWIStart();
int TWIStop();
int TWIWriteBit(int bit);
int TWIReadBit(int* bit);
int TWIAck();
int TWINack();
int TWIGetAck();
int TWIWriteByte(uint8_t byte);
int TWIReadByte(uint8_t* byte);
int TWIAddressWrite(uint8_t address);
int TWIAddressRead(uint8_t address);
int TWISubAddress(uint8_t byte);
void TWIInit();

// Device addresses in the 8-bit form (7-bit address in bits 7..1; bit 0 is
// replaced by the R/W bit). The length holds the bytes to move on entry and
// the bytes moved once the transfer has reached its STOP.
int TWIWrite(uint8_t address, const uint8_t* data, uint16_t* length);
int TWIWriteSub1(uint8_t address, uint8_t subAddress, const uint8_t* data, uint16_t* length);
int TWIWriteSub2(uint8_t address, uint16_t subAddress, const uint8_t* data, uint16_t* length);
int TWIWriteSub3(uint8_t address, uint32_t subAddress, const uint8_t* data, uint16_t* length);
int TWIRead(uint8_t address, uint8_t* data, uint16_t* length);
int TWIReadSub1(uint8_t address, uint8_t subAddress, uint8_t* data, uint16_t* length);
int TWIReadSub2(uint8_t address, uint16_t subAddress, uint8_t* data, uint16_t* length);
int TWIReadSub3(uint8_t address, uint32_t subAddress, uint8_t* data, uint16_t* length);
}

// ---- the 24LC16 ------------------------------------------------------------

namespace eeprom {
// Addresses as the callers see them: 0 to 2047. Only bits 10..9 and 7..0
// reach the chip (see ReadEEprom_24LC16).
constexpr Value AddressSpace = 2048;
constexpr Value ReadChunk = 256;
constexpr Value WritePage = 16;
constexpr Value AckPollLimit = 10000;
}  // namespace eeprom

extern "C" {
int ReadEEprom_24LC16(uint32_t address, uint8_t* buffer, uint16_t* length);
int WriteEEprom_24LC16(uint32_t address, const uint8_t* buffer, uint16_t* length);
}

// ---- the parameter store -----------------------------------------------------

// EEpromParameterImage, in the EEPROM and in RAM, big-endian:
//   0  validity mark (0x0000, 0xFFFF: empty; the higher other mark wins)
//   2  total length, header and end marker included
//   4  checksum: two's complement of the byte sum, bytes 4 and 5 taken as 0
//   6  records: header (identifier << 4 | length), then length bytes
//   total - 2: end marker 0xFF 0xFF
namespace params {
constexpr Value ImageSize = 1000;     // one RAM image buffer
constexpr Value HeaderSize = 6;
constexpr Value RecordHeaderSize = 2;
constexpr Value MaxLength = 15;
constexpr Value EndMarkerId = 0xFFF;
// Only 256 chip bytes lie behind a sector: a longer image would overwrite
// its own start when committed.
constexpr Value CommitLimit = 256;
constexpr uint16_t Sector0 = 0, Sector1 = 1024, NoSector = 0xFFFF;
}  // namespace params

struct EEpromParameterStore {
    uint8_t* currentBuffer;  // the image reads use and commits write
    uint8_t* scratchBuffer;  // where a write builds the next image
    uint16_t validSector;
    uint16_t nextSector;
};

extern "C" {
extern EEpromParameterStore eepromParameterStore;

int InitEEpromParameters();
int IdentifyValidSector();
int ReadAndCheckSector(uint16_t sector, uint16_t* length);
int cleanSector(uint16_t sector);
int readEEpromParameter(uint16_t identifier, uint8_t* data, uint8_t* length);
int WriteEEpromParameter(uint16_t identifier, const uint8_t* data, uint8_t length);
int CommitBuffer();
int readNetParameter(uint16_t identifier, uint8_t* data, uint8_t* length);

uint16_t generateChkSum(const uint8_t* image);
int checkChkSum(uint8_t* image);
void decodeParam(const uint8_t* header, uint16_t* identifier, uint8_t* length);
void encodeParam(uint8_t* header, uint16_t identifier, uint8_t length);
}

// ---- the device "TwiDev0" ----------------------------------------------------

// The application's request, 12 bytes in the processor's byte order.
struct TwiRequest {
    uint8_t unused0[2];
    uint8_t deviceAddress;     // 7 bits (1, 4)
    uint8_t subAddressLength;  // 0 to 3 (1, 4)
    uint32_t subAddress;       // sub-address, EEPROM address or parameter identifier
    uint16_t count;            // bytes to move; a parameter's length in the low byte
    uint8_t unused1[2];
};
static_assert(sizeof(TwiRequest) == 12, "TwiRequest layout");
static_assert(offsetof(TwiRequest, deviceAddress) == 2, "TwiRequest layout");
static_assert(offsetof(TwiRequest, subAddress) == 4, "TwiRequest layout");
static_assert(offsetof(TwiRequest, count) == 8, "TwiRequest layout");

namespace twidev {
constexpr Value PageSize = 4096;  // "_twibuf0"

enum Operation : Value {
    BusRead = 1,
    EepromRead = 2,
    ParameterRead = 3,
    BusWrite = 4,
    EepromWrite = 5,
    ParameterWrite = 6,
    Commit = 8,
};

enum Status : Value {
    NoRequest = 0,
    BusReadRunning = 1, BusReadDone = 2,
    EepromReadRunning = 3, EepromReadDone = 4,
    ParameterReadRunning = 5, ParameterReadDone = 6,
    BusWriteRunning = 8, BusWriteDone = 9,
    EepromWriteRunning = 10, EepromWriteDone = 11,
    ParameterWriteRunning = 12, ParameterWriteDone = 13,
    FailedSclLowAtStart = 15,
    FailedSclHeldAtStop = 16,
    FailedClockStretch = 17,
    FailedAddressNack = 19,
    FailedSubAddressNack = 20,
    FailedDataNack = 22,
    StatusSetByRegister17 = 25,
    Failed = 27,
    FailedImageTooLong = 28,
    SectorLoaded = 29,   // register 7
    NoSectorImage = 30,  // register 7
    CommitStatus = 31,
};

enum Register : Value {
    RegIdentify = 7,
    RegReadCount = 9,
    RegWriteCount = 10,
    RegInit = 11,
    RegStatus = 15,
    RegLines = 16,
    RegSetStatus = 17,
    FirstRefusedWrite = 20,
};
}  // namespace twidev

struct TwiDevice {
    IODeviceVector vector;  // first: the record and its vector share one address
    Value unit;
    char deviceName[8];
    TwiRequest request;
    uint8_t* buffer;  // "_twibuf0" through its uncached alias; never from a request
    Value readCount;
    Value writeCount;
    Value status;
};
static_assert(offsetof(TwiDevice, vector) == 0, "TwiDevice layout");

extern "C" {
extern TwiDevice twiDevice;

Value dev_at91sam926x_twi_init(Value unit);
Error twiCreate(IODeviceVector* vector);
Error twiReadRegister(IODeviceVector* vector, Value reg, Value* value);
Error twiWriteRegister(IODeviceVector* vector, Value reg, Value value);
Error twiReadStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);
Error twiWriteStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);
void updateStatus(Value operation, int result);
}
