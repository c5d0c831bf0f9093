// What the board code supplies to the kernel and the platform: start-up hooks,
// board memory data, the flash range table and the network parameter record.
#pragma once
#include "kernel/types.h"

// Six words: attributes, zero, first address, last address, zero, zero.
struct PhysicalMemoryRange {
    Value attributes;
    Value zero0;
    Address first;
    Address last;
    Value zero1;
    Value zero2;
};

// Five words of board memory properties.
struct BoardMemoryProperty {
    Value kind;
    Address first;
    Address last;
    Value aliasOffset;
    Value zero;
};

// One range of NAND blocks handed to the flash file system.
struct FlashDeviceRange {
    Value word0;
    Value firstBlock;
    Value lastBlock;  // 0xFFFFFFFF: the chip's last block
    Value kind;       // 2: a flash file-system range; 1: read by nothing here
    Value instance;
    const char* boardInterfaceName;
};

enum : Value { FlashRangeKindFileSystem = 2, FlashRangeLastBlockOfChip = 0xFFFFFFFFu };

// One network interface's parameters, read by the platform's Ethernet and
// debug-agent layer at fixed places.
struct NetDev {
    uint8_t hardwareAddress[6];
    uint8_t zero[2];
    Value ipAddress;  // first octet in the most significant byte
    Value furtherAddress;
    Value netmask;
    Value word20;
    Value furtherWord;
    char hostName[784];
};

// The kernel's table of values fixed by the image's link.
struct GlobalTable {
    Value version;
    Address userSpaceStart;
    Value userSpaceSize;
    const char* imageName;
};

#if RTOS_ILP32
static_assert(sizeof(PhysicalMemoryRange) == 24, "range layout");
static_assert(sizeof(BoardMemoryProperty) == 20, "property layout");
static_assert(sizeof(FlashDeviceRange) == 24, "flash range layout");
static_assert(offsetof(FlashDeviceRange, boardInterfaceName) == 20, "flash range layout");
#endif
static_assert(sizeof(NetDev) == 812, "NetDevs entry layout");
static_assert(offsetof(NetDev, ipAddress) == 8, "NetDevs entry layout");
static_assert(offsetof(NetDev, netmask) == 16, "NetDevs entry layout");
static_assert(offsetof(NetDev, furtherWord) == 24, "NetDevs entry layout");
static_assert(offsetof(NetDev, hostName) == 28, "NetDevs entry layout");

enum : Value { NetDevCount = 5 };

extern "C" {
// Start-up hooks, called by the kernel.
void BSP_StartUp();
void BSP_MMUAndCacheInitialization();
void BSP_Initialize();
Error BSP_InitializeDevices();
Error BSP_GetMemoryBankSize(Value bank, Value subBank, Value* sizeKB);
Address BSP_VirtualToPhysical(Address address);
Address BSP_PhysicalToVirtual(Address address);
Error BSP_PhysicalSafeRead(Value a, Value b, Value c, Value d);
Error BSP_PhysicalSafeWrite(Value a, Value b, Value c, Value d);
Error BSP_PhysicalFill(void* memoryObject, Address* first, Value fill, Value* length);
const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count);
const char* RTOS_TargetName();

// Start-up record of the shutdown controller: the system controller's clock on.
void ShutDownControllerInit();

// Read by the flash file system.
const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count);
void GetHardwarePinConfig();
Error ForceInBootTable(Value argument);

// Board memory data read when the memory map is built.
extern const PhysicalMemoryRange BSP_PhysicalMemoryRanges[];
extern const Value BSP_PhysicalMemoryRangesLength;
extern const BoardMemoryProperty BSP_BoardMemoryProperties[];
extern const Value BSP_NumberOfBoardMemoryProperties;
extern const Value __EarlyKernelRangeSize;
extern const Value __LateKernelRangeClearTaskPriority;

extern NetDev NetDevs[NetDevCount];
extern const GlobalTable TheGlobalTable;
}
