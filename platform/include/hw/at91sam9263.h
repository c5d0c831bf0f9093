// AT91SAM9263 register map: bases, offsets and bits as the datasheet names them.
#pragma once
#include <stdint.h>

namespace at91 {

// Peripheral identifiers (AIC source numbers).
namespace pid {
constexpr uint32_t SYSC = 1, PIOA = 2, PIOB = 3, PIOCDE = 4, US0 = 7, US1 = 8, US2 = 9, CAN = 12,
                   SPI0 = 14, SPI1 = 15, LCDC = 26;
}

// Interrupt vector of an on-chip peripheral.
constexpr uint32_t vectorOf(uint32_t peripheralId) { return peripheralId + 5; }

namespace aic {
constexpr uint32_t BASE = 0xFFFFF000;
constexpr uint32_t SMR(uint32_t n) { return BASE + 0x000 + 4 * n; }
constexpr uint32_t SVR(uint32_t n) { return BASE + 0x080 + 4 * n; }
constexpr uint32_t IVR = BASE + 0x100, FVR = BASE + 0x104, ISR = BASE + 0x108, IPR = BASE + 0x10C,
                   IMR = BASE + 0x110, CISR = BASE + 0x114, IECR = BASE + 0x120, IDCR = BASE + 0x124,
                   ICCR = BASE + 0x128, ISCR = BASE + 0x12C, EOICR = BASE + 0x130, SPU = BASE + 0x134,
                   DCR = BASE + 0x138;
constexpr uint32_t SMR_SRCTYPE_EDGE = 1u << 5;
constexpr uint32_t SMR_SRCTYPE_HIGH = 1u << 6;
}  // namespace aic

namespace pio {
constexpr uint32_t PIOA = 0xFFFFF200, PIOB = 0xFFFFF400, PIOC = 0xFFFFF600, PIOD = 0xFFFFF800,
                   PIOE = 0xFFFFFA00;
constexpr uint32_t base(uint32_t port) { return PIOA + 0x200 * port; }
constexpr uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, OER = 0x10, ODR = 0x14, OSR = 0x18, IFER = 0x20,
                   IFDR = 0x24, IFSR = 0x28, SODR = 0x30, CODR = 0x34, ODSR = 0x38, PDSR = 0x3C,
                   IER = 0x40, IDR = 0x44, IMR = 0x48, ISR = 0x4C, MDER = 0x50, MDDR = 0x54, MDSR = 0x58,
                   PUDR = 0x60, PUER = 0x64, PUSR = 0x68, ASR = 0x70, BSR = 0x74, ABSR = 0x78,
                   OWER = 0xA0, OWDR = 0xA4, OWSR = 0xA8;
}  // namespace pio

namespace pmc {
constexpr uint32_t BASE = 0xFFFFFC00;
constexpr uint32_t SCER = BASE + 0x00, SCDR = BASE + 0x04, SCSR = BASE + 0x08, PCER = BASE + 0x10,
                   PCDR = BASE + 0x14, PCSR = BASE + 0x18, CKGR_MOR = BASE + 0x20, CKGR_MCFR = BASE + 0x24,
                   CKGR_PLLAR = BASE + 0x28, CKGR_PLLBR = BASE + 0x2C, MCKR = BASE + 0x30,
                   IER = BASE + 0x60, IDR = BASE + 0x64, SR = BASE + 0x68, IMR = BASE + 0x6C;
constexpr uint32_t MOR_MOSCEN = 1u << 0;
constexpr uint32_t SR_MOSCS = 1u << 0, SR_MCKRDY = 1u << 3;
}  // namespace pmc

namespace rstc {
constexpr uint32_t CR = 0xFFFFFD00, SR = 0xFFFFFD04, MR = 0xFFFFFD08;
// CR and MR writes take effect only with this password in bits 31..24, which
// read back as 0.
constexpr uint32_t KEY = 0xA5000000, KEY_MASK = 0xFF000000;
constexpr uint32_t CR_PROCRST = 1u << 0, CR_ICERST = 1u << 1, CR_PERRST = 1u << 2, CR_EXTRST = 1u << 3;
constexpr uint32_t MR_URSTEN = 1u << 0, MR_URSTIEN = 1u << 4;
// External reset length: NRST is held low for 2^(ERSTL + 1) slow-clock cycles.
constexpr uint32_t MR_ERSTL(uint32_t n) { return (n & 0xF) << 8; }
}
namespace shdwc {
constexpr uint32_t CR = 0xFFFFFD10, MR = 0xFFFFFD14, SR = 0xFFFFFD18;
// SHDW_CR takes the same password as the reset controller.
constexpr uint32_t KEY = 0xA5000000, CR_SHDW = 1u << 0;
}
namespace rtt {
constexpr uint32_t RTT0 = 0xFFFFFD20, RTT1 = 0xFFFFFD50;
constexpr uint32_t MR = 0x0, AR = 0x4, VR = 0x8, SR = 0xC;
constexpr uint32_t MR_ALMIEN = 1u << 16, MR_RTTINCIEN = 1u << 17;
}  // namespace rtt
namespace pit {
constexpr uint32_t MR = 0xFFFFFD30, SR = 0xFFFFFD34, PIVR = 0xFFFFFD38, PIIR = 0xFFFFFD3C;
}
namespace wdt {
constexpr uint32_t CR = 0xFFFFFD40, MR = 0xFFFFFD44, SR = 0xFFFFFD48;
constexpr uint32_t MR_WDDIS = 1u << 15;
}  // namespace wdt

namespace smc {
constexpr uint32_t SMC0 = 0xFFFFE400, SMC1 = 0xFFFFEA00;
constexpr uint32_t SETUP(uint32_t cs) { return 0x10 * cs + 0x0; }
constexpr uint32_t PULSE(uint32_t cs) { return 0x10 * cs + 0x4; }
constexpr uint32_t CYCLE(uint32_t cs) { return 0x10 * cs + 0x8; }
constexpr uint32_t MODE(uint32_t cs) { return 0x10 * cs + 0xC; }
}  // namespace smc

namespace matrix {
constexpr uint32_t BASE = 0xFFFFEC00;
constexpr uint32_t EBI0CSA = 0xFFFFED20;  // EBI0 chip-select assignment
constexpr uint32_t EBI0CSA_CS3A_SMC_NANDFLASH = 1u << 3;
}  // namespace matrix

namespace spi {
constexpr uint32_t SPI0 = 0xFFFA4000, SPI1 = 0xFFFA8000;
constexpr uint32_t CR = 0x00, MR = 0x04, RDR = 0x08, TDR = 0x0C, SR = 0x10, IER = 0x14, IDR = 0x18,
                   IMR = 0x1C;
constexpr uint32_t CSR(uint32_t n) { return 0x30 + 4 * n; }
constexpr uint32_t CR_SPIEN = 1u << 0, CR_SPIDIS = 1u << 1, CR_SWRST = 1u << 7;
constexpr uint32_t SR_SPIENS = 1u << 16;
}  // namespace spi

namespace usart {
constexpr uint32_t US0 = 0xFFF8C000, US1 = 0xFFF90000, US2 = 0xFFF94000;
constexpr uint32_t CR = 0x00, MR = 0x04, IER = 0x08, IDR = 0x0C, IMR = 0x10, CSR = 0x14, RHR = 0x18,
                   THR = 0x1C, BRGR = 0x20, RTOR = 0x24, TTGR = 0x28;
// US_CR
constexpr uint32_t CR_RSTRX = 1u << 2, CR_RSTTX = 1u << 3, CR_RXEN = 1u << 4, CR_RXDIS = 1u << 5,
                   CR_TXEN = 1u << 6, CR_TXDIS = 1u << 7, CR_RSTSTA = 1u << 8, CR_STTBRK = 1u << 9,
                   CR_STPBRK = 1u << 10, CR_STTTO = 1u << 11, CR_RETTO = 1u << 15;
// US_CSR, US_IER, US_IDR, US_IMR
constexpr uint32_t CSR_RXRDY = 1u << 0, CSR_TXRDY = 1u << 1, CSR_RXBRK = 1u << 2, CSR_ENDRX = 1u << 3,
                   CSR_ENDTX = 1u << 4, CSR_OVRE = 1u << 5, CSR_FRAME = 1u << 6, CSR_PARE = 1u << 7,
                   CSR_TIMEOUT = 1u << 8, CSR_TXEMPTY = 1u << 9, CSR_TXBUFE = 1u << 11, CSR_RXBUFF = 1u << 12;
// US_MR fields
constexpr uint32_t MR_MODE_RS485 = 1u << 0, MR_CHRL_8 = 3u << 6, MR_PAR_NONE = 4u << 9, MR_NBSTOP_1 = 0u << 12,
                   MR_NBSTOP_2 = 2u << 12;
}  // namespace usart

namespace pdc {
constexpr uint32_t RPR = 0x100, RCR = 0x104, TPR = 0x108, TCR = 0x10C, RNPR = 0x110, RNCR = 0x114,
                   TNPR = 0x118, TNCR = 0x11C, PTCR = 0x120, PTSR = 0x124;
constexpr uint32_t PTCR_RXTEN = 1u << 0, PTCR_RXTDIS = 1u << 1, PTCR_TXTEN = 1u << 8, PTCR_TXTDIS = 1u << 9;
}

namespace dbgu {
constexpr uint32_t BASE = 0xFFFFEE00;
constexpr uint32_t CR = BASE + 0x00, MR = BASE + 0x04, IER = BASE + 0x08, IDR = BASE + 0x0C,
                   IMR = BASE + 0x10, SR = BASE + 0x14, RHR = BASE + 0x18, THR = BASE + 0x1C,
                   BRGR = BASE + 0x20;
}  // namespace dbgu

namespace can {
constexpr uint32_t BASE = 0xFFFAC000;
constexpr uint32_t MR = BASE + 0x00, IER = BASE + 0x04, IDR = BASE + 0x08, IMR = BASE + 0x0C, SR = BASE + 0x10,
                   BR = BASE + 0x14, ECR = BASE + 0x20;
// Mailbox n (0..15) registers.
constexpr uint32_t MB(uint32_t n) { return BASE + 0x200 + 0x20 * n; }
constexpr uint32_t MMR(uint32_t n) { return MB(n) + 0x00; }
constexpr uint32_t MAM(uint32_t n) { return MB(n) + 0x04; }
constexpr uint32_t MID(uint32_t n) { return MB(n) + 0x08; }
constexpr uint32_t MFID(uint32_t n) { return MB(n) + 0x0C; }
constexpr uint32_t MSR(uint32_t n) { return MB(n) + 0x10; }
constexpr uint32_t MDL(uint32_t n) { return MB(n) + 0x14; }
constexpr uint32_t MDH(uint32_t n) { return MB(n) + 0x18; }
constexpr uint32_t MCR(uint32_t n) { return MB(n) + 0x1C; }
constexpr uint32_t MR_CANEN = 1u << 0, MR_LPM = 1u << 1;
constexpr uint32_t SR_MB_MASK = 0xFFFF, SR_ERRA = 1u << 16, SR_SLEEP = 1u << 20, SR_WAKEUP = 1u << 21;
constexpr uint32_t SR_ERROR_MASK = 0x1F0F0000;  // ERRA WARN ERRP BOFF CERR SERR AERR FERR BERR
constexpr uint32_t MMR_MOT_SHIFT = 24, MMR_MOT_MASK = 7u << 24;
constexpr uint32_t MID_MIDE = 1u << 29, MID_VA_SHIFT = 18;
constexpr uint32_t MSR_MDLC_SHIFT = 16, MSR_MDLC_MASK = 0xFu << 16, MSR_MRTR = 1u << 20, MSR_MRDY = 1u << 23;
constexpr uint32_t MCR_MACR = 1u << 22, MCR_MTCR = 1u << 23;
}  // namespace can

namespace lcdc {
constexpr uint32_t BASE = 0x00700000;
constexpr uint32_t DMABADDR1 = BASE + 0x000, DMAFRMCFG = BASE + 0x018, DMACON = BASE + 0x01C,
                   LCDCON1 = BASE + 0x800, LCDCON2 = BASE + 0x804, LCDTIM1 = BASE + 0x808,
                   LCDTIM2 = BASE + 0x80C, LCDFRMCFG = BASE + 0x810, LCDFIFO = BASE + 0x814,
                   LCDMVAL = BASE + 0x818, PWRCON = BASE + 0x83C, CONTRAST_CTR = BASE + 0x840,
                   CONTRAST_VAL = BASE + 0x844;
constexpr uint32_t PWRCON_PWR = 1u << 0, PWRCON_BUSY = 1u << 31;
}  // namespace lcdc

// Memory map of the chip and the board.
namespace mem {
constexpr uint32_t SRAM = 0x00300000, SDRAM = 0x20000000, EBI0_CS3 = 0x40000000,
                   EBI1_CS0 = 0x70000000, UHP = 0x00A00000;
// The uncached alias of the SDRAM lies this far above it.
constexpr uint32_t UNCACHED_ALIAS_OFFSET = 0x80000000;
}  // namespace mem

}  // namespace at91
