// The application's side of the raw NAND flash device "NfIodev0": register
// numbers, commands and the guard words. Plain constants, so the application
// can share this header; the same values hold in every image.
#pragma once
#include <stdint.h>

namespace nandflash {

// Registers (32-bit values). Writes 0..6 set the address registers and the
// guard, write 7 posts a command; reads 1..9 give the registers back, one
// number lower than they are written (read 1 is the block, read 7 the
// bad-block result), read 8 is busy and read 9 the last command.
enum : uint32_t {
    RegBlock = 0,
    RegPage = 1,
    RegColumn = 2,
    RegLength = 3,
    RegBeginFlag = 4,
    RegEndFlag = 5,
    RegGuard = 6,
    RegCommand = 7,
    ReadBlock = 1,
    ReadPage = 2,
    ReadColumn = 3,
    ReadLength = 4,
    ReadBeginFlag = 5,
    ReadEndFlag = 6,
    ReadBadBlockResult = 7,
    ReadBusy = 8,
    ReadCommand = 9,
};

enum : uint32_t {
    CmdReadPage = 0,
    CmdProgramPage = 1,
    CmdEraseBlock = 2,
    CmdBadBlockTest = 3,
    CmdMarkBad = 4,
    CmdNone = 5,
};

// The word the application writes into register 6 before it posts the
// command. Each is cleared after every command, so it is written anew each
// time.
constexpr uint32_t ProgramGuard = 0x50524F47;  // "PROG"
constexpr uint32_t EraseGuard = 0x45524153;    // "ERAS"
constexpr uint32_t MarkBadGuard = 0x42414421;  // "BAD!"

// Geometry the registers are bounded by.
constexpr uint32_t PagesPerBlock = 64;
constexpr uint32_t PageDataBytes = 2048;
// The full build's block window: blocks 2 to 512, both included.
constexpr uint32_t FirstBlock = 2, LastBlock = 512;

}  // namespace nandflash
